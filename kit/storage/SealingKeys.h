#pragma once

#include <vector>

#include "moviechunks/PackedData.h"

namespace mnemix {

class StorageLocationManager;

// The sealing keys of every destination `locations` keeps, with those it
// keeps for its connections ("key:<prefix>"; a destination whose chain
// cannot be made is named on stdout and left out): a key packed for one of
// them still opens after the folder's destination changed.
std::vector<SymmetricKey> sealingKeysOf(StorageLocationManager& locations);

}  // namespace mnemix
