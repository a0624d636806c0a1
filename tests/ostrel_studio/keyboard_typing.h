// Typing a character into a widget the way a keyboard does: through a key
// press whose key code the display maps to that character, so Tk takes the
// text from the key event itself (as it does for a real keyboard or
// `xdotool type`) rather than from a string handed to the widget. A
// character above U+FFFF reaches Tk this way in the form it keeps for typed
// text, which differs from the form of the same character pasted or inserted.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <tk.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_studio/tk/app.h"

namespace ostrel::studio::testing {

class KeyboardTyping {
 public:
  explicit KeyboardTyping(tk::App& app) : app_(&app), display_(Tk_Display(Tk_MainWindow(app.interp()))) {}

  // Presses and releases the key of `ch` with `target` holding the keyboard
  // focus. For the moment of the key press an unused key code of the display
  // stands for `ch`; the display's mapping is as it was afterwards.
  void type(const tk::Widget& target, char32_t ch) {
    const KeySym sym = ch < 0x100 ? static_cast<KeySym>(ch) : static_cast<KeySym>(0x1000000 | ch);
    char name[16];
    std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(ch));
    const KeyCode code = unused_key_code();
    ASSERT_NE(code, 0) << "the display has no free key code";
    remap(code, sym, sym);
    ASSERT_EQ(XKeysymToKeycode(display_, sym), code) << "Tk never saw the key code mapped to " << name;
    app_->update();
    app_->call("focus", "-force", target);
    ASSERT_EQ(app_->call("focus").str(), target.path()) << "no keyboard focus for " << name;
    app_->event_generate(target, "<KeyPress>", {"-keysym", name});
    app_->event_generate(target, "<KeyRelease>", {"-keysym", name});
    remap(code, NoSymbol, sym);
  }

 private:
  KeyCode unused_key_code() {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display_, &low, &high);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per);
    KeyCode found = 0;
    for (int code = high; code >= low && found == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
      if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
  }

  // Maps `code` to `sym` (NoSymbol: to nothing) and waits until Tk has taken
  // the new mapping from the display's notice of it: until `watched` is
  // found on `code`, or no longer found at all.
  void remap(KeyCode code, KeySym sym, KeySym watched) {
    std::vector<KeySym> syms(2, sym);
    XChangeKeyboardMapping(display_, code, static_cast<int>(syms.size()), syms.data(), 1);
    XSync(display_, False);
    const KeyCode wanted = sym == NoSymbol ? 0 : code;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (XKeysymToKeycode(display_, watched) != wanted && std::chrono::steady_clock::now() < deadline) {
      app_->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  tk::App* app_;
  Display* display_;
};

}  // namespace ostrel::studio::testing
