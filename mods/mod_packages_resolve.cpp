// Resolution of the selections into one mod plan: the active packages and their dependency order, the guarded
// writes, overlays, derived discs, plugins and resources they contribute, the conflict checks between writes and
// overlays, and the plan fingerprint (SHA-256 of a canonical text). Every problem adds an error; none stops early.
#include <algorithm>
#include <functional>
#include <optional>
#include <fmt/format.h>

#include "mods/mod_media.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_plugin_registry.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

using namespace modpkg;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;
using Media = std::shared_ptr<const std::vector<uint8_t>>;

bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, std::vector<uint8_t>& out) {
    int width = 0;
    switch (encoding) {
    case ModValueEncoding::U8: width = 1; break;
    case ModValueEncoding::U16le: width = 2; break;
    case ModValueEncoding::U32le: width = 4; break;
    case ModValueEncoding::MipsLuiOriU32: return false;  // written by the callers into the instruction pair
    default:
        out.clear();
        return value == 0;
    }
    if (value < 0 || static_cast<uint64_t>(value) > mod_encoding_max(encoding)) return false;
    out.resize(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return true;
}

// Value of an integer option plus an addend, refusing texts that are not canonical integers and overflow.
bool option_number(const std::string& text, int64_t addend, int64_t& value) {
    int64_t number = 0;
    return parse_canonical_int64(text, number) && !__builtin_add_overflow(number, addend, &value);
}

const char* target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::MainExe: return "main_exe";
    case ModPatchTarget::DiscRaw: return "disc_raw";
    default: return "disc_user";
    }
}

std::string overlap_resource(ModPatchTarget target, uint64_t address) {
    return fmt::format("{}:0x{:x}-0x{:x}", target_name(target), address, address + 1);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

std::string fingerprint_text(const std::string& text) {
    return sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One owned run of a write: where it starts, the guard bytes there, the bytes written.
struct OwnedSpan {
    uint64_t offset;
    const uint8_t* guard;
    const uint8_t* owned;
    size_t length;
};

std::vector<OwnedSpan> owned_spans(const Write& write) {
    std::vector<OwnedSpan> spans;
    if (write.fields.empty()) {
        spans.push_back({write.offset, write.expected.data(), write.bytes.data(), write.bytes.size()});
    } else {
        for (const Write::Field& field : write.fields)
            spans.push_back({write.offset + field.offset, write.expected.data() + field.offset, field.bytes.data(),
                             field.bytes.size()});
    }
    return spans;
}

bool writes_overlap(const Write& a, const Write& b) {
    for (const OwnedSpan& x : owned_spans(a))
        for (const OwnedSpan& y : owned_spans(b))
            if (x.offset < y.offset + y.length && y.offset < x.offset + x.length) return true;
    return false;
}

// The first address both writes own where they disagree about the guard or the written byte.
bool write_overlap_mismatch(const Write& a, const Write& b, uint64_t& at) {
    for (const OwnedSpan& x : owned_spans(b)) {
        for (const OwnedSpan& y : owned_spans(a)) {
            const uint64_t lo = std::max(x.offset, y.offset);
            const uint64_t hi = std::min(x.offset + x.length, y.offset + y.length);
            for (uint64_t address = lo; address < hi; ++address) {
                const size_t i = static_cast<size_t>(address - x.offset), j = static_cast<size_t>(address - y.offset);
                if (x.guard[i] != y.guard[j] || x.owned[i] != y.owned[j]) {
                    at = address;
                    return true;
                }
            }
        }
    }
    return false;
}

bool well_formed(const Write& write) {
    if (write.expected.empty()) return false;
    if (write.fields.empty()) return write.bytes.size() == write.expected.size();
    if (!write.bytes.empty()) return false;
    uint64_t end = 0;
    for (const Write::Field& field : write.fields) {
        if (field.bytes.empty() || field.offset < end || field.offset > write.expected.size() ||
            field.bytes.size() > write.expected.size() - field.offset)
            return false;
        end = field.offset + field.bytes.size();
    }
    return true;
}

bool same_write(const Write& a, const Write& b) {
    if (a.offset != b.offset || a.expected != b.expected || a.bytes != b.bytes || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

bool compare_integer(int64_t value, ModIntegerPredicateOp op, int64_t operand) {
    switch (op) {
    case ModIntegerPredicateOp::Eq: return value == operand;
    case ModIntegerPredicateOp::Ne: return value != operand;
    case ModIntegerPredicateOp::Lt: return value < operand;
    case ModIntegerPredicateOp::Le: return value <= operand;
    case ModIntegerPredicateOp::Gt: return value > operand;
    case ModIntegerPredicateOp::Ge: return value >= operand;
    }
    return false;
}

// Writes the 32-bit value into a LUI/ORI pair: LUI immediate (upper half) at bytes 0-1, ORI immediate at 4-5.
void put_lui_ori(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 16);
    bytes[at + 1] = static_cast<uint8_t>(value >> 24);
    bytes[at + 4] = static_cast<uint8_t>(value);
    bytes[at + 5] = static_cast<uint8_t>(value >> 8);
}

template <typename T>
std::vector<const T*> in_order(std::vector<const T*> items) {
    std::stable_sort(items.begin(), items.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return items;
}

// What a resource chosen by path contributes to the fingerprint: never the folder it lies in, which differs between
// two machines holding the same packages. A declared digest names it; otherwise the file's name and size.
std::string portable_identity(const ModResolution::Resource& resource) {
    if (valid_sha256(resource.sha256)) return resource.format + ":" + resource.sha256;
    if (resource.path.empty()) return resource.format + ":none";
    std::error_code ec;
    if (std::filesystem::is_directory(resource.path, ec)) return resource.format + ":folder";
    const uintmax_t size = std::filesystem::file_size(resource.path, ec);
    return resource.format + ":" + resource.path.filename().string() + ":" + (ec ? "missing" : std::to_string(size));
}

// Builds one plan: the state of a single resolve call.
class Resolver {
public:
    Resolver(const ModPackageManager& manager, ModResolution& plan, bool skip_prepared_media)
        : manager_(manager), plan_(plan), skip_prepared_(skip_prepared_media) {}

    void run(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256) {
        effective_ = manager_.effective_selections(&plan_.implicit_features, &plan_.diagnostics, &plan_.errors);
        find_active(game_id, exe_sha256, disc_sha256);
        for (const auto& [id, package] : active_) check_package(*package);
        order_packages();
        if (plan_.errors.empty()) {
            for (const auto& package : plan_.packages) build_package(*package);
            if (plan_.derived_discs.size() > 1) {
                std::string providers;
                for (const ModResolution::DerivedDisc& disc : plan_.derived_discs)
                    providers += (providers.empty() ? "" : ", ") + disc.package;
                error("more than one derived-disc provider is active: " + providers);
            }
            dedupe_plugins();
            check_writes();
            check_overlays();
        }
        if (plan_.errors.empty()) {
            plan_.fingerprint = fingerprint_text(canonical_resolution(disc_sha256));
            plan_.selections = effective_;
            plan_.ok = true;
        } else {
            plan_.writes.clear();
            plan_.overlays.clear();
            plan_.derived_discs.clear();
            plan_.plugins.clear();
            plan_.resources.clear();
        }
    }

private:
    const ModPackageManager& manager_;
    ModResolution& plan_;
    bool skip_prepared_;
    ModSelections effective_;
    std::map<std::string, const ModPackage*> active_;
    std::map<std::pair<std::string, std::string>, Media> media_cache_;  // per package: (feature, resource)

    void error(const std::string& text) { plan_.errors.push_back(text); }
    void collision(const std::string& message, const std::string& location, const std::string& package,
                   const std::string& feature, const std::string& other_package, const std::string& other_feature) {
        plan_.diagnostics.push_back({message, location, package, feature, other_package, other_feature});
        error(message);
    }
    const ModSelection& selection_of(const std::string& id) const { return stored_selection(effective_, id); }
    bool takes_part(const ModPackage& p, const std::string& feature, const ModConditions& conditions) const {
        const ModSelection& s = selection_of(p.id);
        return feature_active(p, s, feature) && conditions_match(p, s, feature, conditions);
    }

    void find_active(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256) {
        for (const auto& [id, versions] : manager_.catalog) {
            const ModPackage* package = find_selected(manager_.catalog, id, selection_of(id));
            if (!package) {
                if (effective_.count(id)) error("selected package/version is not installed: " + id);
                continue;
            }
            if (!has_enabled_feature(*package, selection_of(id))) continue;
            bool matched = false;
            for (const ModTarget& t : package->targets)
                matched = matched || ((t.game_id == "*" || t.game_id == game_id) &&
                                      (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
                                      (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256));
            if (matched) active_[id] = package;
            else error("package does not target this game/image: " + id);
        }
    }

    void check_package(const ModPackage& p) {
        for (const ModRequirement& dependency : p.dependencies) {
            const auto other = active_.find(dependency.id);
            if (other == active_.end()) error(p.id + " requires enabled package " + dependency.id);
            else if (!version_satisfies(other->second->version, dependency.version))
                error(p.id + " requires " + dependency.id + " " + dependency.version);
        }
        for (const std::string& conflict : p.conflicts)
            if (active_.count(conflict)) error(p.id + " conflicts with " + conflict);
        std::string failed_feature, reason;
        const ModSelection& s = selection_of(p.id);
        if (!package_constraints_satisfied(p, s, &failed_feature, &reason))
            error(p.id + "/" + failed_feature + ": " + reason);
        if (effective_.count(p.id)) {
            for (const ModOption& option : p.options) {
                const ModFeature* feature = find_feature(p, option.feature);
                if (!feature) continue;
                const std::map<std::string, std::string>* values = nullptr;
                if (feature->legacy) {
                    if (s.enabled) values = &s.values;
                } else if (is_feature_enabled(p, s, *feature)) {
                    if (const auto entry = s.features.find(feature->id); entry != s.features.end())
                        values = &entry->second.values;
                }
                if (!values) continue;
                const auto stored = values->find(option.id);
                if (stored != values->end() && !valid_option_value(option, stored->second))
                    error(p.id + "/" + feature->id + ": invalid value for " + option.id);
            }
        }
        if (p.resolver.rfind("builtin:", 0) == 0 && !builtin_resolvers().count(p.resolver.substr(8)))
            error(p.id + ": built-in resolver is unavailable: " + p.resolver.substr(8));
    }

    void order_packages() {
        enum class Mark { Visiting, Done };
        std::map<std::string, Mark> marks;
        const std::function<void(const std::string&)> visit = [&](const std::string& id) {
            const auto mark = marks.find(id);
            if (mark != marks.end()) {
                if (mark->second == Mark::Visiting) error("dependency cycle includes " + id);
                return;
            }
            marks[id] = Mark::Visiting;
            std::vector<std::string> needed;
            for (const ModRequirement& dependency : active_.at(id)->dependencies)
                if (active_.count(dependency.id)) needed.push_back(dependency.id);
            std::sort(needed.begin(), needed.end());
            for (const std::string& other : needed) visit(other);
            marks[id] = Mark::Done;
            plan_.packages.push_back(std::make_shared<const ModPackage>(*active_.at(id)));
        };
        for (const auto& [id, package] : active_) visit(id);
    }

    void build_package(const ModPackage& p) {
        media_cache_.clear();
        const ModSelection& s = selection_of(p.id);
        if (p.resolver == "declarative") {
            if (!p.features.empty() && p.features.front().legacy && s.enabled)
                for (const ModDerivedDisc& d : p.derived_discs)
                    if (conditions_match(p, s, "legacy", d.conditions))
                        plan_.derived_discs.push_back({d.kind, d.patch, d.patch_sha256,
                                                       static_cast<uint64_t>(d.output_size), d.output_sha256, p.id});
            std::vector<const ModPatch*> patches;
            for (const ModPatch& patch : p.patches)
                if (takes_part(p, patch.feature, patch.conditions) && when_integer_holds(p, s, patch))
                    patches.push_back(&patch);
            for (const ModPatch* patch : in_order(patches)) build_write(p, s, *patch);
        } else {
            const ModBuiltinResolverContext context{active_, effective_};
            const auto resolver = builtin_resolvers().find(p.resolver.substr(8));
            if (resolver != builtin_resolvers().end() &&
                !resolver->second(p, s, context, plan_.writes, plan_.errors) && plan_.errors.empty())
                error(p.id + ": built-in resolver failed");
        }
        std::vector<const ModOverlay*> overlays;
        for (const ModOverlay& overlay : p.overlays) {
            if (!takes_part(p, overlay.feature, overlay.conditions)) continue;
            if (overlay.has_when_feature && when_feature_state(overlay) != overlay.when_feature_enabled) continue;
            if (skip_prepared_ && !p.prepare.empty() && !overlay.resource.empty()) continue;
            overlays.push_back(&overlay);
        }
        for (const ModOverlay* overlay : in_order(overlays)) build_overlay(p, *overlay);
        std::vector<const ModPlugin*> plugins;
        for (const ModPlugin& plugin : p.plugins)
            if (takes_part(p, plugin.feature, plugin.conditions)) plugins.push_back(&plugin);
        for (const ModPlugin* plugin : in_order(plugins)) {
            if (mod_plugin_registered(plugin->id))
                plan_.plugins.push_back({plugin->id, p.id, plugin->feature, plugin->netplay_local_view,
                                         plugin->netplay_input, plugin->netplay_host_output, plugin->netplay_host_only});
            else
                error(p.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
        }
        if (skip_prepared_ && !p.prepare.empty()) return;
        for (const ModResource& r : p.resources) {
            if (r.input_only || !takes_part(p, r.feature, r.conditions)) continue;
            const fs::path path = effective_resource_path(p, s, r.feature, r.id,
                                                          manager_.generated_resource_default(p.id, r.feature, r.id));
            if (path.empty()) {
                if (r.required) error(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            ModResolution::Resource resource{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            if (!r.sha256.empty()) {
                std::string reason;
                resource.data = load_resource(p, s, r, reason);
                if (!resource.data) {
                    error(p.id + "/" + r.feature + ": " + r.id + ": " + reason);
                    continue;
                }
            }
            plan_.resources.push_back(std::move(resource));
        }
    }

    bool when_integer_holds(const ModPackage& p, const ModSelection& s, const ModPatch& patch) const {
        if (!patch.has_when_integer) return true;
        int64_t value = 0;
        return parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), value) &&
               compare_integer(value, patch.when_integer_op, patch.when_integer_value);
    }

    bool when_feature_state(const ModOverlay& overlay) const {
        const auto other = active_.find(overlay.when_feature_package);
        return other != active_.end() &&
               feature_active(*other->second, selection_of(other->first), overlay.when_feature);
    }

    Media load_resource(const ModPackage& p, const ModSelection& s, const ModResource& r, std::string& reason) {
        const auto key = std::make_pair(r.feature, r.id);
        if (const auto cached = media_cache_.find(key); cached != media_cache_.end()) return cached->second;
        Media data;
        const fs::path path = effective_resource_path(p, s, r.feature, r.id, {});
        if (!load_mod_media(path, r.format, static_cast<uint64_t>(r.size), r.sha256, data, &reason)) return nullptr;
        media_cache_[key] = data;
        return data;
    }

    void build_write(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
        Write write;
        write.target = patch.target;
        write.offset = static_cast<uint64_t>(patch.offset);
        write.expected = patch.expected;
        write.package = p.id;
        write.feature = patch.feature;
        const std::string prefix = p.id + "/" + patch.feature;
        if (!patch.fields.empty()) {
            for (const ModPatchField& field : patch.fields) {
                std::vector<Write::Field> candidates;
                const uint64_t at = static_cast<uint64_t>(field.offset);
                if (!field.replace.empty()) {
                    candidates.push_back({at, field.replace});
                } else {
                    int64_t value = 0;
                    std::vector<uint8_t> bytes;
                    bool ok = option_number(effective_option_value(p, s, patch.feature, field.option), field.addend, value);
                    if (ok && field.encoding == ModValueEncoding::MipsLuiOriU32) {
                        ok = value >= 0 && value <= 0xFFFFFFFF;
                        const uint32_t v = static_cast<uint32_t>(value);
                        candidates.push_back({at, {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}});
                        candidates.push_back({at + 4, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}});
                    } else if (ok) {
                        ok = encode_unsigned_value(field.encoding, value, bytes);
                        candidates.push_back({at, bytes});
                    }
                    if (!ok) {
                        error(prefix + ": could not encode sparse field option " + field.option);
                        return;
                    }
                }
                for (Write::Field& candidate : candidates) {
                    const auto guard = patch.expected.begin() + static_cast<ptrdiff_t>(candidate.offset);
                    if (!std::equal(candidate.bytes.begin(), candidate.bytes.end(), guard))
                        write.fields.push_back(std::move(candidate));
                }
            }
            std::stable_sort(write.fields.begin(), write.fields.end(),
                             [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
            if (write.fields.empty()) return;
        } else if (!patch.replace_from_option.empty()) {
            const std::string value_text = effective_option_value(p, s, patch.feature, patch.replace_from_option);
            const ModOption* option = find_option(p, patch.feature, patch.replace_from_option);
            if (patch.omit_when_default && option && value_text == option->default_value) return;
            int64_t value = 0;
            write.bytes = patch.expected;
            bool ok = option_number(value_text, patch.replace_from_addend, value);
            if (ok && patch.replace_from_encoding == ModValueEncoding::MipsLuiOriU32) {
                ok = value >= 0 && value <= 0xFFFFFFFF;
                if (ok) put_lui_ori(write.bytes, 0, static_cast<uint32_t>(value));
            } else if (ok) {
                std::vector<uint8_t> encoded;
                ok = encode_unsigned_value(patch.replace_from_encoding, value, encoded);
                if (ok)
                    std::copy(encoded.begin(), encoded.end(),
                              write.bytes.begin() + static_cast<ptrdiff_t>(patch.replace_from_offset));
            }
            if (!ok) {
                error(prefix + ": could not encode replace_from option " + patch.replace_from_option);
                return;
            }
            if (write.bytes == write.expected && !patch.omit_when_default) return;
        } else {
            write.bytes = patch.replace;
        }
        plan_.writes.push_back(std::move(write));
    }

    void build_overlay(const ModPackage& p, const ModOverlay& overlay) {
        const std::string prefix = p.id + "/" + overlay.feature;
        std::vector<uint8_t> payload;
        std::string reason;
        if (overlay.resource.empty()) {
            if (!read_file(overlay.file, payload, &reason)) return error(prefix + ": " + reason);
        } else {
            const ModResource* r = find_resource(p, overlay.feature, overlay.resource);
            const Media data = r ? load_resource(p, selection_of(p.id), *r, reason) : nullptr;
            const uint64_t from = static_cast<uint64_t>(overlay.resource_offset), size = static_cast<uint64_t>(overlay.size);
            if (!data || data->size() < from || data->size() - from < size)
                return error(prefix + ": " + (reason.empty() ? "overlay resource is unavailable or out of bounds" : reason));
            payload.assign(data->begin() + static_cast<ptrdiff_t>(from), data->begin() + static_cast<ptrdiff_t>(from + size));
        }
        if (payload.size() != static_cast<uint64_t>(overlay.size) ||
            sha256_hex(payload.data(), payload.size()) != overlay.sha256)
            return error(prefix + ": overlay payload changed after installation");
        plan_.overlays.push_back({overlay.target, static_cast<uint64_t>(overlay.offset), std::move(payload), overlay.sha256,
                                  overlay.expected_sha256, p.id, overlay.feature});
    }

    void dedupe_plugins() {
        std::vector<ModResolution::Plugin> kept;
        for (ModResolution::Plugin& plugin : plan_.plugins) {
            const auto same = std::find_if(kept.begin(), kept.end(),
                                           [&](const ModResolution::Plugin& k) { return k.id == plugin.id; });
            if (same == kept.end()) {
                kept.push_back(std::move(plugin));
            } else if (same->package != plugin.package || same->feature != plugin.feature) {
                collision(plugin.package + "/" + plugin.feature + " collides at plugin:" + plugin.id + " with " +
                              same->package + "/" + same->feature,
                          "plugin:" + plugin.id, plugin.package, plugin.feature, same->package, same->feature);
            }
        }
        plan_.plugins = std::move(kept);
    }

    void check_writes() {
        std::vector<Write> accepted;
        for (Write& write : plan_.writes) {
            if (!well_formed(write)) {
                error(write.package + "/" + write.feature + ": resolver emitted invalid write");
                continue;
            }
            bool keep = true;
            for (const Write& other : accepted) {
                if (other.target != write.target) continue;
                if (same_write(write, other)) {
                    keep = false;
                    break;
                }
                if (const auto at = guard_mismatch(write, other)) {
                    collision(write.package + "/" + write.feature + " has an incompatible guard at " +
                                  overlap_resource(write.target, *at) + " with " + other.package + "/" + other.feature,
                              overlap_resource(write.target, *at), write.package, write.feature, other.package,
                              other.feature);
                    keep = false;
                    break;
                }
                uint64_t at = 0;
                if (writes_overlap(write, other) && write_overlap_mismatch(write, other, at)) {
                    collision(write.package + "/" + write.feature + " collides at " + overlap_resource(write.target, at) +
                                  " with " + other.package + "/" + other.feature,
                              overlap_resource(write.target, at), write.package, write.feature, other.package,
                              other.feature);
                    keep = false;
                    break;
                }
            }
            if (keep) accepted.push_back(std::move(write));
        }
        plan_.writes = std::move(accepted);
    }

    static std::optional<uint64_t> guard_mismatch(const Write& a, const Write& b) {
        const uint64_t lo = std::max(a.offset, b.offset);
        const uint64_t hi = std::min(a.offset + a.expected.size(), b.offset + b.expected.size());
        for (uint64_t address = lo; address < hi; ++address)
            if (a.expected[address - a.offset] != b.expected[address - b.offset]) return address;
        return std::nullopt;
    }

    void check_overlays() {
        std::vector<Overlay> accepted;
        for (Overlay& overlay : plan_.overlays) {
            const uint64_t start = overlay.offset, end = overlay.offset + overlay.data.size();
            const auto reject = [&](uint64_t at, const std::string& package, const std::string& feature) {
                collision(overlay.package + "/" + overlay.feature + " collides at " + overlap_resource(overlay.target, at) +
                              " with " + package + "/" + feature,
                          overlap_resource(overlay.target, at), overlay.package, overlay.feature, package, feature);
            };
            bool keep = true;
            for (const Write& write : plan_.writes) {
                if (write.target != overlay.target || !keep) continue;
                for (const OwnedSpan& span : owned_spans(write)) {
                    const uint64_t lo = std::max(start, span.offset), hi = std::min(end, span.offset + span.length);
                    for (uint64_t address = lo; address < hi && keep; ++address)
                        if (overlay.data[address - start] != span.owned[address - span.offset]) {
                            reject(address, write.package, write.feature);
                            keep = false;
                        }
                    if (!keep) break;
                }
            }
            for (const Overlay& other : accepted) {
                if (!keep) break;
                const uint64_t other_end = other.offset + other.data.size();
                if (other.target != overlay.target || other.offset >= end || start >= other_end) continue;
                if (other.offset == start && other.data == overlay.data) {
                    if (other.expected_sha256 == overlay.expected_sha256) keep = false;  // the same overlay again
                    continue;
                }
                const uint64_t lo = std::max(start, other.offset), hi = std::min(end, other_end);
                for (uint64_t address = lo; address < hi; ++address)
                    if (overlay.data[address - start] != other.data[address - other.offset]) {
                        reject(address, other.package, other.feature);
                        keep = false;
                        break;
                    }
            }
            if (keep) accepted.push_back(std::move(overlay));
        }
        plan_.overlays = std::move(accepted);
    }

    std::string canonical_resolution(const std::string& disc_sha256) const {
        std::string text = "source_disc=" + disc_sha256 + "\n";
        for (const auto& p : plan_.packages) {
            const bool shown = std::any_of(p->features.begin(), p->features.end(),
                                           [](const ModFeature& f) { return !f.host_only; });
            if (!shown) continue;
            text += p->id + "@" + p->version + "\n";
            const auto entry = effective_.find(p->id);
            for (const ModFeature& feature : p->features) {
                if (feature.host_only) continue;
                bool enabled = feature.default_enabled;
                const std::map<std::string, std::string>* values = nullptr;
                if (entry != effective_.end()) {
                    if (feature.legacy) {
                        enabled = entry->second.enabled;
                        values = &entry->second.values;
                    } else if (const auto f = entry->second.features.find(feature.id); f != entry->second.features.end()) {
                        if (f->second.enabled_set) enabled = f->second.enabled;
                        values = &f->second.values;
                    }
                }
                text += "feature:" + feature.id + "=" + (enabled ? "enabled" : "disabled") + "\n";
                for (const ModOption& option : p->options) {
                    if (option.feature != feature.id) continue;
                    std::string value = option.default_value;
                    if (values)
                        if (const auto stored = values->find(option.id); stored != values->end()) value = stored->second;
                    text += "feature:" + feature.id + ":" + option.id + "=" + value + "\n";
                }
            }
        }
        for (const Write& w : plan_.writes) {
            if (w.fields.empty()) {
                text += fmt::format("{}@{:x}:{}>{}:{}:{}\n", target_name(w.target), w.offset, hex_bytes(w.expected),
                                    hex_bytes(w.bytes), w.package, w.feature);
            } else {
                std::string owned;
                for (const Write::Field& field : w.fields) owned += fmt::format("{:x}={},", field.offset, hex_bytes(field.bytes));
                text += fmt::format("sparse_{}@{:x}:guard={}:owned={}:{}:{}\n", target_name(w.target), w.offset,
                                    hex_bytes(w.expected), owned, w.package, w.feature);
            }
        }
        for (const Overlay& o : plan_.overlays)
            text += fmt::format("{}@{:x}:{}:{}:{}:{}\n", o.target == ModPatchTarget::DiscRaw ? "disc_raw_overlay" : "disc_user_overlay",
                                o.offset, o.sha256, o.expected_sha256, o.package, o.feature);
        for (const ModResolution::DerivedDisc& d : plan_.derived_discs)
            text += fmt::format("derived_disc:{}:{}:{}:{}:{}\n", d.kind, d.patch_sha256, d.output_size, d.output_sha256,
                                d.package);
        for (const ModResolution::Plugin& plugin : plan_.plugins)
            if (!plugin.host_only) text += "plugin:" + plugin.id + ":" + plugin.package + ":" + plugin.feature + "\n";
        for (const ModResolution::Resource& r : plan_.resources) {
            if (host_only_feature(r.package, r.feature)) continue;
            text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=" +
                    (r.data ? r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256 : portable_identity(r)) +
                    "\n";
        }
        return text;
    }

    bool host_only_feature(const std::string& package, const std::string& feature) const {
        for (const auto& p : plan_.packages)
            if (p->id == package)
                for (const ModFeature& f : p->features)
                    if (f.id == feature && f.host_only) return true;
        return false;
    }
};

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared_media) const {
    ModResolution plan;
    Resolver(*this, plan, skip_prepared_media).run(game_id, exe_sha256, disc_sha256);
    return plan;
}

}  // namespace VexlanV4
