#include "dmx/gdtf.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>

namespace station {

namespace {

constexpr int max_offset = 512;
constexpr std::size_t max_bytes_per_channel = 4;
// Bounds on walking the geometry tree, so that references to references cannot blow up.
constexpr int max_geometry_depth = 64;
constexpr std::size_t max_geometry_visits = 1'000'000;

error fail(std::string m) { return error{std::move(m)}; }

bool parse_int(std::string_view s, long long& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

result<double> parse_physical(const pugi::xml_node& f, const char* key, double fallback) {
    const auto a = f.attribute(key);
    if (!a) return fallback;
    const std::string s = a.value();
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        return fail(std::string(key) + " \"" + s + "\" is not a finite number");
    return v;
}

result<std::vector<int>> parse_offsets(std::string_view s) {
    std::vector<int> out;
    if (s.empty() || s == "None") return out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = s.find(',', start);
        const auto part = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        long long v = 0;
        if (!parse_int(part, v) || v < 1 || v > max_offset)
            return fail("offset \"" + std::string(part) + "\" is not a number 1-512");
        out.push_back(int(v));
        if (out.size() > max_bytes_per_channel) return fail("a channel of more than 4 offsets");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// One reference context of a geometry in a mode's tree: the reference it sits under (or none).
struct placement {
    pugi::xml_node reference;  // GeometryReference, or empty
};

class geometry_index {
public:
    explicit geometry_index(const pugi::xml_node& geometries) {
        for (auto g : geometries.children())
            if (g.type() == pugi::node_element && g.attribute("Name")) top_.emplace(g.attribute("Name").value(), g);
    }

    // Every place of each geometry name in the tree under the top-level geometry `root`.
    result<std::map<std::string, std::vector<placement>>> places(const std::string& root) const {
        std::map<std::string, std::vector<placement>> out;
        const auto it = top_.find(root);
        if (it == top_.end()) return out;
        out[root].push_back({});
        std::set<std::string> active{root};
        std::size_t visits = 0;
        std::string err;
        walk(it->second, {}, 0, active, visits, out, err);
        if (!err.empty()) return fail(err);
        return out;
    }

private:
    void walk(const pugi::xml_node& node, pugi::xml_node ref, int depth, std::set<std::string>& active,
              std::size_t& visits, std::map<std::string, std::vector<placement>>& out, std::string& err) const {
        if (!err.empty()) return;
        if (depth > max_geometry_depth) {
            err = "geometry tree nested too deep";
            return;
        }
        for (auto c : node.children()) {
            if (c.type() != pugi::node_element || !c.attribute("Name")) continue;
            if (++visits > max_geometry_visits) {
                err = "geometry tree too large";
                return;
            }
            if (std::strcmp(c.name(), "GeometryReference") == 0) {
                const std::string target = c.attribute("Geometry").value();
                const auto t = top_.find(target);
                if (t == top_.end()) continue;
                if (active.count(target)) {
                    err = "geometry reference loop through \"" + target + "\"";
                    return;
                }
                active.insert(target);
                out[target].push_back({c});
                walk(t->second, c, depth + 1, active, visits, out, err);
                active.erase(target);
            } else {
                out[c.attribute("Name").value()].push_back({ref});
                walk(c, ref, depth + 1, active, visits, out, err);
            }
            if (!err.empty()) return;
        }
    }

    std::map<std::string, pugi::xml_node> top_;
};

// The break offset a reference gives a channel of break `brk` (or its "Overwrite" entry).
result<int> reference_offset(const pugi::xml_node& ref, bool overwrite, int brk, int& brk_out) {
    pugi::xml_node chosen;
    for (auto b : ref.children("Break")) {
        if (overwrite) {
            chosen = b;  // the last entry is the overwrite
            continue;
        }
        long long v = 0;
        if (parse_int(b.attribute("DMXBreak").as_string("1"), v) && v == brk) {
            chosen = b;
            break;
        }
    }
    if (!chosen) {
        brk_out = brk;
        return 1;
    }
    long long v = 1, o = 1;
    if (!parse_int(chosen.attribute("DMXBreak").as_string("1"), v) || v < 1 || v > 1000)
        return fail("reference \"" + std::string(ref.attribute("Name").value()) + "\": bad DMXBreak");
    if (!parse_int(chosen.attribute("DMXOffset").as_string("1"), o) || o < 1 || o > max_offset)
        return fail("reference \"" + std::string(ref.attribute("Name").value()) + "\": bad DMXOffset");
    brk_out = int(v);
    return int(o);
}

result<gdtf_channel> read_channel_base(const pugi::xml_node& ch) {
    gdtf_channel c;
    const std::string brk = ch.attribute("DMXBreak").as_string("1");
    if (brk == "Overwrite") {
        c.overwrite = true;
    } else {
        long long v = 0;
        if (!parse_int(brk, v) || v < 1 || v > 1000) return fail("DMXBreak \"" + brk + "\" is not a break number");
        c.dmx_break = int(v);
    }
    auto offs = parse_offsets(ch.attribute("Offset").as_string("None"));
    if (!offs) return offs.err();
    c.offsets = std::move(*offs);
    const int res = int(c.offsets.size());
    const auto logical = ch.child("LogicalChannel");
    const auto fn = logical.child("ChannelFunction");
    c.function_name = fn.attribute("Name").value();
    c.attribute = fn.attribute("Attribute").value();
    auto from = parse_physical(fn, "PhysicalFrom", 0.0);
    if (!from) return from.err();
    auto to = parse_physical(fn, "PhysicalTo", 1.0);
    if (!to) return to.err();
    c.physical_from = *from;
    c.physical_to = *to;
    if (fn) {
        auto d = gdtf_dmx_value(fn.attribute("Default").as_string("0/1"), res);
        if (!d) return fail("channel function \"" + c.function_name + "\": " + d.err().message);
        c.function_default = *d;
    }
    if (auto a = ch.attribute("Default")) {
        auto d = gdtf_dmx_value(a.value(), res);
        if (!d) return fail("channel default: " + d.err().message);
        c.channel_default = *d;
    }
    c.name = std::string(ch.attribute("Geometry").value()) + "_" + logical.attribute("Attribute").value();
    return c;
}

result<gdtf_mode> read_mode(const pugi::xml_node& mode, const geometry_index& geo) {
    gdtf_mode m;
    if (!mode.attribute("Name")) return fail("a DMX mode without a name");
    m.name = mode.attribute("Name").value();
    auto places = geo.places(mode.attribute("Geometry").value());
    if (!places) return fail("mode \"" + m.name + "\": " + places.err().message);
    for (auto ch : mode.child("DMXChannels").children("DMXChannel")) {
        auto base = read_channel_base(ch);
        if (!base) return fail("mode \"" + m.name + "\": " + base.err().message);
        const std::string g = ch.attribute("Geometry").value();
        const auto it = places->find(g);
        std::vector<placement> where;
        if (it != places->end()) where = it->second;
        if (where.empty()) where.push_back({});
        for (const auto& p : where) {
            gdtf_channel c = *base;
            if (p.reference) {
                int brk = c.dmx_break;
                auto o = reference_offset(p.reference, c.overwrite, c.dmx_break, brk);
                if (!o) return fail("mode \"" + m.name + "\": " + o.err().message);
                c.dmx_break = brk;
                for (auto& off : c.offsets) {
                    off += *o - 1;
                    if (off > max_offset) return fail("mode \"" + m.name + "\": a referenced offset beyond 512");
                }
                c.name = std::string(p.reference.attribute("Name").value()) + " -> " + c.name;
            }
            m.channels.push_back(std::move(c));
        }
    }
    return m;
}

struct zip_closer {
    void operator()(zip_t* z) const { zip_discard(z); }
};

result<std::string> read_description(zip_t* z) {
    std::unique_ptr<zip_t, zip_closer> guard(z);
    const zip_int64_t idx = zip_name_locate(z, "description.xml", 0);
    if (idx < 0) return fail("the archive has no description.xml");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(idx), 0, &st) != 0) return fail("description.xml cannot be read");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("description.xml is encrypted");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > gdtf_max_description_bytes)
        return fail("description.xml is larger than " + std::to_string(gdtf_max_description_bytes) + " bytes");
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(idx), 0);
    if (!f) return fail("description.xml cannot be opened: " + std::string(zip_strerror(z)));
    std::string out;
    char buf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            zip_fclose(f);
            return fail("description.xml is damaged");
        }
        if (n == 0) break;
        // The stored size may lie; the limit holds for what is actually inflated.
        if (out.size() + std::size_t(n) > gdtf_max_description_bytes) {
            zip_fclose(f);
            return fail("description.xml is larger than " + std::to_string(gdtf_max_description_bytes) + " bytes");
        }
        out.append(buf, std::size_t(n));
    }
    zip_fclose(f);
    return out;
}

}  // namespace

result<std::uint64_t> gdtf_dmx_value(std::string_view text, int bytes) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return fail("DMX value \"" + std::string(text) + "\" is not v/n");
    std::string_view res = text.substr(slash + 1);
    bool shift = false;
    if (!res.empty() && res.back() == 's') {
        shift = true;
        res.remove_suffix(1);
    }
    long long v = 0, n = 0;
    if (!parse_int(text.substr(0, slash), v) || !parse_int(res, n) || n < 1 || n > 4 || v < 0)
        return fail("DMX value \"" + std::string(text) + "\" is not v/n");
    const std::uint64_t limit = std::uint64_t(1) << (8 * n);
    if (std::uint64_t(v) >= limit) return fail("DMX value \"" + std::string(text) + "\" exceeds its resolution");
    if (bytes <= 0) return std::uint64_t(0);
    std::uint64_t u = std::uint64_t(v);
    if (bytes <= n) return u >> (8 * (n - bytes));
    if (shift) return u << (8 * (bytes - n));
    // Byte mirroring: the n bytes repeat into the lower ones (0x80/1 -> 0x8080).
    std::uint64_t out = 0;
    for (int i = 0; i < bytes; ++i) {
        const int k = i % int(n);
        const std::uint64_t b = (u >> (8 * (n - 1 - k))) & 0xFF;
        out = (out << 8) | b;
    }
    return out;
}

result<gdtf_fixture> parse_gdtf_description(std::string_view xml) {
    if (xml.size() > gdtf_max_description_bytes) return fail("description.xml is too large");
    pugi::xml_document doc;
    const auto r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!r) return fail("description.xml at byte " + std::to_string(r.offset) + ": " + r.description());
    const auto ft = doc.child("GDTF").child("FixtureType");
    if (!ft) return fail("description.xml has no FixtureType");
    gdtf_fixture out;
    out.name = ft.attribute("Name").value();
    if (out.name.empty()) return fail("the fixture type has no name");
    const geometry_index geo(ft.child("Geometries"));
    for (auto mode : ft.child("DMXModes").children("DMXMode")) {
        auto m = read_mode(mode, geo);
        if (!m) return m.err();
        out.modes.push_back(std::move(*m));
    }
    if (out.modes.empty()) return fail("the fixture type has no DMX modes");
    return out;
}

result<gdtf_fixture> read_gdtf_file(const std::filesystem::path& path) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string m = "not a GDTF archive: " + std::string(zip_error_strerror(&e));
        zip_error_fini(&e);
        return fail(m);
    }
    auto xml = read_description(z);
    if (!xml) return xml.err();
    return parse_gdtf_description(*xml);
}

result<gdtf_fixture> read_gdtf_archive(std::string_view archive_bytes) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &e);
    if (!src) {
        zip_error_fini(&e);
        return fail("not a GDTF archive");
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!z) {
        zip_source_free(src);
        std::string m = "not a GDTF archive: " + std::string(zip_error_strerror(&e));
        zip_error_fini(&e);
        return fail(m);
    }
    zip_error_fini(&e);
    auto xml = read_description(z);
    if (!xml) return xml.err();
    return parse_gdtf_description(*xml);
}

}  // namespace station
