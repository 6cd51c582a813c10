// The break signals: SIGINT, SIGTERM and SIGHUP end a run through the program's break path in
// the terminal and in the window alike. The handler only counts the signal and writes a byte to
// the frontend's wake pipe, so that whatever waits for input wakes and hands the machine a
// break.
#pragma once

#include <csignal>

// The signals that are a break.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The break signals caught and not yet handed to the machine.
extern volatile sig_atomic_t g_break_signals;

// Catches the break signals from now on, each one counted and a byte of 1 written to `wake_fd`
// (a full pipe wakes its reader all the same); keeps the actions in force before.
void InstallBreakHandlers(int wake_fd);
// Puts back the actions InstallBreakHandlers found.
void RemoveBreakHandlers();
