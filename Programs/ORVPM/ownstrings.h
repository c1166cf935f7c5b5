// The program's own strings: texts that never come from a language library. The profile's keys are
// bytes of code page 437 (0x82 for the accented e), matched exactly.
#ifndef ORVPM_OWNSTRINGS_H
#define ORVPM_OWNSTRINGS_H

// The text of one own string; an empty text for an id the program does not have.
const char* ownString(unsigned long id);

#endif
