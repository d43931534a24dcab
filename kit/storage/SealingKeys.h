#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "moviechunks/PackedData.h"

namespace mnemix {

class Storage;
class StorageLocationManager;

// The sealing keys of every destination `locations` keeps, with those it
// keeps for its connections ("key:<prefix>"; a destination whose chain
// cannot be made is named on stdout and left out): a key packed for one of
// them still opens after the folder's destination changed.
std::vector<SymmetricKey> sealingKeysOf(StorageLocationManager& locations);
// The destinations `locations` keeps whose chain can be made (their keys at
// hand), by the id offline headers name them with (`destinationId`, and the
// configured id where it differs): a file stored there can still be fetched
// after the folder moved on to another destination.
std::map<std::string, std::shared_ptr<Storage>> keptDestinationsOf(StorageLocationManager& locations);

}  // namespace mnemix
