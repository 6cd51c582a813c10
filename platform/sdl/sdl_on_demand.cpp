// SDL2 loaded when it is first used, not when the program starts: a run in a terminal needs
// SDL only for the sound, which starts a few seconds in, and loading SDL2 with the fifty-odd
// libraries it needs costs more than everything else the first frame waits for. Each SDL
// function the program calls is defined here and forwards to the library, opened on the
// first call. Where SDL2 cannot be loaded, the calls fail as SDL's own do when a subsystem
// cannot start, and SDL_GetError says why.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kLibrary = "libSDL2-2.0.so.0";

struct Library {
  void* handle = nullptr;
  std::string error;
  Library() {
    handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = std::string("cannot load ") + kLibrary + (why ? std::string(": ") + why : std::string());
    }
  }
};

const Library& Sdl() {
  static const Library library;  // opened once, on first use, by whichever thread comes first
  return library;
}

// The library's function of that name, or nullptr when it cannot be had.
void* Find(const char* name) {
  const Library& library = Sdl();
  return library.handle ? dlsym(library.handle, name) : nullptr;
}

}  // namespace

extern "C" {

// Each function: its return type, name, parameters, the arguments passed on, and what it gives
// when SDL2 cannot be loaded.
#define SDL_ON_DEMAND(ret, name, params, args, failed)       \
  ret name params {                                         \
    using Fn = ret(SDLCALL*) params;                        \
    static const Fn fn = reinterpret_cast<Fn>(Find(#name)); \
    if (fn == nullptr) return failed;                       \
    return fn args;                                         \
  }
#define SDL_ON_DEMAND_VOID(name, params, args)              \
  void name params {                                        \
    using Fn = void(SDLCALL*) params;                       \
    static const Fn fn = reinterpret_cast<Fn>(Find(#name)); \
    if (fn != nullptr) fn args;                             \
  }

SDL_ON_DEMAND_VOID(SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev))
SDL_ON_DEMAND(SDL_Renderer *, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags), (window, index, flags), {})
SDL_ON_DEMAND(SDL_Texture *, SDL_CreateTexture, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h), (renderer, format, access, w, h), {})
SDL_ON_DEMAND(SDL_Window *, SDL_CreateWindow, (const char *title, int x, int y, int w, int h, Uint32 flags), (title, x, y, w, h, flags), {})
SDL_ON_DEMAND_VOID(SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))
SDL_ON_DEMAND_VOID(SDL_DestroyTexture, (SDL_Texture * texture), (texture))
SDL_ON_DEMAND_VOID(SDL_DestroyWindow, (SDL_Window * window), (window))
SDL_ON_DEMAND(const char *, SDL_GetCurrentVideoDriver, (), (), {})
SDL_ON_DEMAND(int, SDL_GetDisplayUsableBounds, (int displayIndex, SDL_Rect * rect), (displayIndex, rect), -1)
SDL_ON_DEMAND(const char *, SDL_GetKeyName, (SDL_Keycode key), (key), {})
SDL_ON_DEMAND(SDL_Keymod, SDL_GetModState, (), (), {})
SDL_ON_DEMAND(Uint64, SDL_GetPerformanceCounter, (), (), {})
SDL_ON_DEMAND(Uint64, SDL_GetPerformanceFrequency, (), (), {})
SDL_ON_DEMAND(int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int *w, int *h), (renderer, w, h), -1)
SDL_ON_DEMAND(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window), {})
SDL_ON_DEMAND(SDL_Surface *, SDL_GetWindowSurface, (SDL_Window * window), (window), {})
SDL_ON_DEMAND(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo * info), (window, info), {})
SDL_ON_DEMAND(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
SDL_ON_DEMAND_VOID(SDL_LockAudioDevice, (SDL_AudioDeviceID dev), (dev))
SDL_ON_DEMAND(SDL_AudioDeviceID, SDL_OpenAudioDevice, (const char *device, int iscapture, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained, int allowed_changes), (device, iscapture, desired, obtained, allowed_changes), {})
SDL_ON_DEMAND_VOID(SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))
SDL_ON_DEMAND(int, SDL_PollEvent, (SDL_Event * event), (event), {})
SDL_ON_DEMAND(int, SDL_PushEvent, (SDL_Event * event), (event), -1)
SDL_ON_DEMAND_VOID(SDL_QuitSubSystem, (Uint32 flags), (flags))
SDL_ON_DEMAND(Uint32, SDL_RegisterEvents, (int numevents), (numevents), static_cast<Uint32>(-1))
SDL_ON_DEMAND(int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer), -1)
SDL_ON_DEMAND(int, SDL_RenderCopy, (SDL_Renderer * renderer, SDL_Texture * texture, const SDL_Rect * srcrect, const SDL_Rect * dstrect), (renderer, texture, srcrect, dstrect), -1)
SDL_ON_DEMAND_VOID(SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))
SDL_ON_DEMAND(SDL_bool, SDL_RenderTargetSupported, (SDL_Renderer *renderer), (renderer), {})
SDL_ON_DEMAND(SDL_bool, SDL_SetHint, (const char *name, const char *value), (name, value), {})
SDL_ON_DEMAND(int, SDL_SetRenderDrawColor, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a), (renderer, r, g, b, a), -1)
SDL_ON_DEMAND(int, SDL_SetRenderTarget, (SDL_Renderer *renderer, SDL_Texture *texture), (renderer, texture), -1)
SDL_ON_DEMAND(int, SDL_SetTextureScaleMode, (SDL_Texture * texture, SDL_ScaleMode scaleMode), (texture, scaleMode), -1)
SDL_ON_DEMAND(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags), -1)
SDL_ON_DEMAND_VOID(SDL_SetWindowMinimumSize, (SDL_Window * window, int min_w, int min_h), (window, min_w, min_h))
SDL_ON_DEMAND(int, SDL_ShowCursor, (int toggle), (toggle), -1)
SDL_ON_DEMAND_VOID(SDL_StartTextInput, (), ())
SDL_ON_DEMAND_VOID(SDL_StopTextInput, (), ())
SDL_ON_DEMAND_VOID(SDL_UnlockAudioDevice, (SDL_AudioDeviceID dev), (dev))
SDL_ON_DEMAND(int, SDL_UpdateTexture, (SDL_Texture * texture, const SDL_Rect * rect, const void *pixels, int pitch), (texture, rect, pixels, pitch), -1)
SDL_ON_DEMAND(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window), -1)
SDL_ON_DEMAND(int, SDL_UpdateWindowSurfaceRects, (SDL_Window * window, const SDL_Rect * rects, int numrects), (window, rects, numrects), -1)
SDL_ON_DEMAND(int, SDL_WaitEvent, (SDL_Event * event), (event), {})
SDL_ON_DEMAND(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout), {})

#undef SDL_ON_DEMAND
#undef SDL_ON_DEMAND_VOID

const char* SDL_GetError(void) {
  const Library& library = Sdl();
  if (library.handle == nullptr) return library.error.c_str();
  using Fn = const char*(SDLCALL*)(void);
  static const Fn fn = reinterpret_cast<Fn>(dlsym(library.handle, "SDL_GetError"));
  return fn ? fn() : "SDL_GetError is missing from SDL2";
}

// SDL_zero and the program's silence fill need no library.
void* SDL_memset(void* dst, int c, size_t len) { return std::memset(dst, c, len); }

}  // extern "C"
