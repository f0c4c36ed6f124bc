// The tools' passphrase: from a file named on the command line or from the
// environment variable OX_PASSPHRASE, never from the command line itself.
#pragma once

#include <cstddef>
#include <string>

namespace oxtool {

// A passphrase longer than this is not a passphrase but a mistaken file.
inline constexpr std::size_t kMaxPassphraseBytes = 4096;

enum class PassphraseStatus { Ok, None, Unreadable, TooLong, Empty };

// From `file` when it is not empty (one trailing newline, and a carriage
// return before it, dropped, as an editor or echo writes it), else from
// OX_PASSPHRASE (None when it is unset or empty). On any status but Ok the
// passphrase is empty and, for a file, `error` says why.
PassphraseStatus readPassphrase(const std::string &file, std::string &passphrase, std::string &error);

// Overwrites the string's bytes in a way the compiler keeps, then empties it.
void wipe(std::string &s);

}  // namespace oxtool
