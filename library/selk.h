/* SELK, the sound and music library: its whole exported interface.

   Threads: the library's calls may come from several threads at once (a loader, the window's thread,
   the driver's polling thread), except for starting and closing the sound system. A start (INITSELK of
   the sound-driver module, which runs NIVINIT, INITGENERALFILESYS, VEQINIT, WEZINIT, WEZREGISTER and
   RUXINIT) and a close (CLOSESELK) rewrite tables that other calls read without a lock (the
   distributor's, which every WEZ call and every module release reads): while one runs, no other thread
   may be inside any call of the library, a load included. A program that restarts the sound system
   first waits for its own threads' calls to end. */
#ifndef SELK_H
#define SELK_H

#include "distributor/distributor.h"
#include "engine/engine.h"
#include "files/files.h"
#include "loaders/loaders.h"
#include "memory/memory.h"
#include "mixer/mixer.h"
#include "registry/registry.h"
#include "time/time.h"
#include "wav/wav.h"

#endif
