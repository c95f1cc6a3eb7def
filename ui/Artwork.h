#pragma once

#include <cstddef>

// A picture compiled into the executable from resources/.
struct ArtworkBlob {
    const unsigned char* data;
    std::size_t size;
};

// The bytes of resources/<name>, or {nullptr, 0} when no such picture was built in.
ArtworkBlob FindArtwork(const char* name);
