// Drives the wire reader's primitives over arbitrary input: the input's own bytes choose which form
// is read next. Every value that reads successfully is written again and read back, which must give
// the same value. Only WireError may escape a read.

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using druvel::Bytes;
using druvel::ByteView;
using druvel::protocol::WireError;
using druvel::protocol::WireReader;
using druvel::protocol::WireWriter;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class Write, class Read>
void roundTrip(Write&& write, Read&& read) {
    WireWriter writer(16, 1 << 20, "fuzz");
    write(writer);
    const Bytes bytes = writer.finish();
    WireReader reader(bytes);
    read(reader);
    check(reader.isAtEnd());
}

void step(WireReader& r) {
    switch (r.readU8() % 12) {
    case 0: {
        const std::uint64_t v = r.readVarint();
        roundTrip([&](WireWriter& w) { w.writeVarint(v); }, [&](WireReader& rr) { check(rr.readVarint() == v); });
        break;
    }
    case 1: {
        const std::string s = r.readString("fuzz.text");
        check(s.size() <= 65536);
        roundTrip([&](WireWriter& w) { w.writeString(s, "fuzz.text"); },
                  [&](WireReader& rr) { check(rr.readString("fuzz.text") == s); });
        break;
    }
    case 2: {
        const Bytes b = r.readBytes();
        roundTrip([&](WireWriter& w) { w.writeBytes(b); }, [&](WireReader& rr) { check(rr.readBytes() == b); });
        break;
    }
    case 3: r.readBool(); break;
    case 4:
        if (r.readOptionalFlag()) {
            r.readU64();
        }
        break;
    case 5: {
        const auto texts = r.readArray("fuzz.texts", [](WireReader& rr) { return rr.readString("fuzz.element"); });
        check(texts.size() <= 4096);
        roundTrip(
            [&](WireWriter& w) {
                w.writeArray(texts, "fuzz.texts", [](WireWriter& ww, const std::string& t) { ww.writeString(t, "e"); });
            },
            [&](WireReader& rr) {
                check(rr.readArray("fuzz.texts", [](WireReader& rrr) { return rrr.readString("e"); }) == texts);
            });
        break;
    }
    case 6: r.readArray("fuzz.sets", [](WireReader& rr) { return rr.readBytes(); }); break;
    case 7: r.readUUID(); break;
    case 8: {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(r.readF32());
        roundTrip([&](WireWriter& w) { w.writeF32(std::bit_cast<float>(bits)); },
                  [&](WireReader& rr) { check(std::bit_cast<std::uint32_t>(rr.readF32()) == bits); });
        break;
    }
    case 9: r.readI32(); break;
    case 10: r.readU16(); break;
    default: {
        // A small writer limit taken from the input: writes must stop exactly at it.
        const std::int64_t limit = r.readU8();
        const Bytes payload = r.readBytes();
        WireWriter writer(0, limit, "fuzz.limited");
        try {
            writer.writeBytes(payload);
        } catch (const WireError&) {
        }
        check(writer.count() <= std::max<std::int64_t>(limit, 0));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WireReader reader(ByteView(data, size));
    try {
        while (!reader.isAtEnd()) {
            step(reader);
        }
    } catch (const WireError&) {
        // The expected outcome for most inputs.
    }
    check(reader.position() <= static_cast<std::int64_t>(size));
    return 0;
}
