/* SELK, the sound and music library: its whole exported interface. */
#ifndef SELK_H
#define SELK_H

#include "memory/memory.h"
#include "files/files.h"
#include "loaders/loaders.h"
#include "mixer/mixer.h"

#endif
