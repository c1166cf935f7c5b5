// LoadFn: what a loader thread runs. It keeps its own copy of the file name, so the caller may drop its
// string at once.
#ifndef ORVPM_LOADFN_H
#define ORVPM_LOADFN_H

#include <string>

#include "orv.h"

class LoadFn {
  public:
    LoadFn(ORVWindow* window, const char* fileName) : window(window), fileName(fileName ? fileName : "") {}
    void run() { window->loadmodule(fileName.c_str()); }

  private:
    ORVWindow* window;
    std::string fileName;
};

#endif
