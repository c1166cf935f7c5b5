// The player's profile ORV.INI: the language library, the last directory of the open dialog and the
// eight start settings of the sound system, kept between runs.
#ifndef ORVPM_PROFILE_H
#define ORVPM_PROFILE_H

#include <string>

class SELK;

// Where the profile lives: ORV.INI in the player's folder under the user's configuration directory
// ($XDG_CONFIG_HOME, else ~/.config). Never the directory the player was started from. Empty when the
// user has no home folder: the player then keeps no profile.
std::string profilePath();

// 1 when the application and all ten keys are present and every setting is in range; 0 otherwise. The
// read stops at the first missing, mis-sized or out-of-range key; what was stored up to and including
// that key stays (the start-up then applies its defaults).
int readProfile(SELK& selk, std::string& language, std::string& lastDirectory);
// Writes all ten keys, replacing the file atomically; always 1.
int writeProfile(SELK& selk, const std::string& language, const std::string& lastDirectory);

#endif
