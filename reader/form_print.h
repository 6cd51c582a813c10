// The three ways the reader prints a decoded form: as a person reads it (the role's questions
// in the form's order), as one JSON object, and as one CSV row under a shared header. JSON and
// CSV carry every field of the record, so that forms of all roles fit one table.
#pragma once

#include <string>
#include <string_view>

#include "reader/form_decode.h"

// "1996-03-05".
std::string IsoDate(const FormDate& date);
// "5 March 1996".
std::string ReadableDate(const FormDate& date);

// The form under a line naming its file: role, date, then each question the role's form asks
// with its answer. Every character is shown as the PC's screen shows it.
std::string FormText(const DecodedForm& form, std::string_view file);

// One JSON object on one line: "file", "date" (ISO, or null when the stamp is not a date) and
// every field of the record by its name, in record order. Ends with a line feed.
std::string FormJson(const DecodedForm& form, std::string_view file);

// The CSV header and one row, RFC 4180: fields quoted when they hold a comma, a quote or a
// control character, quotes doubled, rows ended by CR LF. With `guard_formulas`, a cell that
// starts with = + - @, a tab or a carriage return gets a ' in front, so a spreadsheet shows it
// as text instead of evaluating it.
std::string CsvHeader();
std::string FormCsvRow(const DecodedForm& form, std::string_view file, bool guard_formulas);
