// When a store reads its files: as it is made, or at its Open, for an owner
// that first starts what must not wait for the stores (the listeners).
#pragma once

namespace xqvXMLStorage {

enum class TOpening { Now, Later };

}  // namespace xqvXMLStorage
