// Program entry: a child role first (never starts Tk), then the window.
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"

int main(int argc, char** argv) {
  if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) return *code;

  ostrel::tk::App app;
  app.call("wm", "title", ".", "Ostrel");
  app.call("wm", "geometry", ".", "1150x700");
  app.mainloop();
  ostrel::tk::exit_now(0);
}
