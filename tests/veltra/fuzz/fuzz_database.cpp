// libFuzzer over the pack database reader: any JSON document reads into a
// database or raises the JSON library's error, and what is read writes back
// and reads again to the same document.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

#include "veltra/veltra_replacement_database.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    try {
        Veltra::ReplacementDatabase database = document.get<Veltra::ReplacementDatabase>();
        for (const Veltra::ReplacementTexture& texture : database.textures) {
            database.resolveOperation(texture.path, texture.operation);
            database.resolveShift(texture.path, texture.shift);
            database.getReplacement(texture.hashes.veltra);
        }
        const nlohmann::json written = database;
        const nlohmann::json again = written.get<Veltra::ReplacementDatabase>();
        if (again != written) {
            abort();
        }
        written.dump(4);
    } catch (const nlohmann::json::exception&) {}
    return 0;
}
