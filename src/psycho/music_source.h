// The process-wide music source and parameter record (owned by music.cpp),
// for the frame source in this folder.
#pragma once

#include "ox/psycho.h"

namespace ox::psycho {

MusicSource &musicSource();
PsychoParams &psychoParams();

}  // namespace ox::psycho
