/*
 * Keeps key material in a vector and runs OPENSSL_cleanse over it whenever bytes are let go: on
 * destruction, before a move-assignment replaces them, before append gives up a smaller buffer,
 * and on the tail that resize_down cuts. Copying is deleted, and append grows the buffer by hand
 * so the vector never reallocates on its own.
 */
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

// Bytes of key material that are wiped from memory when they go. Move-only, so no copy is left
// behind unwiped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(SecretBytes&&) = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    // Adds no terminating zero; callers that need a C string append one themselves.
    const char* chars() const { return reinterpret_cast<const char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    unsigned char operator[](std::size_t index) const { return bytes_[index]; }

    // Appending never reallocates unwiped: the old buffer is wiped before it is given back.
    void append(const unsigned char* data, std::size_t size)
    {
        // Capacity doubles past the new size: 10 bytes at capacity 10 plus 5 more reserve 30.
        if (bytes_.size() + size > bytes_.capacity()) {
            std::vector<unsigned char> larger;
            larger.reserve((bytes_.size() + size) * 2);
            larger.assign(bytes_.begin(), bytes_.end());
            wipe();
            bytes_.swap(larger);
        }
        bytes_.insert(bytes_.end(), data, data + size);
    }
    void append(const char* data, std::size_t size)
    {
        append(reinterpret_cast<const unsigned char*>(data), size);
    }
    // Only shrinks; a size at or above the current one changes nothing.
    void resize_down(std::size_t size)
    {
        if (size < bytes_.size()) {
            OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
            bytes_.resize(size);
        }
    }

private:
    void wipe()
    {
        if (!bytes_.empty())
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }

    std::vector<unsigned char> bytes_;
};
