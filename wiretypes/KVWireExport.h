// Marks the classes of the wire types library that leave libKVWireTypes.so. The library is
// built with hidden visibility; only what carries KVWIRE_API is visible to its users.
#pragma once

#define KVWIRE_API __attribute__((visibility("default")))
