// The JSON key-value store service ("store"): stores are JSON objects kept in
// files of the data folder, loaded by bare file name and addressed by a
// resource id. Changes are saved after a short pause when automatic saving is
// on, and at once on "store.save".
#pragma once

#include "platform/app.h"

namespace platform {

class StoreService : public Service {
 public:
  // Writes every pending automatic save now (before the process is replaced).
  virtual void flush() = 0;
};

}  // namespace platform
