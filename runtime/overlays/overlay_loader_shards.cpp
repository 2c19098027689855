// The shard files and the cache index: reading and checking a shard, registering its functions, the scan of the
// cache that builds the index of functions loadable on demand, and publishing a freshly built shard.
#include "runtime/overlays/overlay_loader_internal.h"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/exec/exec_services.h"
#include "runtime/overlays/overlay_posix.h"

using namespace overlay_ld;

namespace overlay_ld {

// ---- Shard files ----

static uint32_t dir_segment(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const size_t s2 = dir.rfind('/');
    const std::string last = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kuseg") == 0) return 0x00000000u;
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
    return 0x80000000u;
}

static std::string manifest_path(const std::string& so) { return so.substr(0, so.size() - 3) + ".ranges"; }

// Reads and parses a shard's manifest. On failure *why says what is wrong with which file and where, or stays empty
// when there is no manifest at all or it names no function (the caller's "no/empty manifest" case).
static bool read_manifest(const std::string& so, OverlayManifest* m, std::string* why = nullptr) {
    const std::string path = manifest_path(so);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Lines are at most 159 characters and there are at most 65,536 functions of 17 records: 8 MiB is far beyond
    // any manifest the compiler writes, and a longer file is refused whole rather than cut at a line.
    const size_t kLimit = 8u << 20;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kLimit) text.append(buf, n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    char line[160];
    if (read_error || text.size() > kLimit) {
        if (why) {
            std::snprintf(line, sizeof line, read_error ? "cannot be read" : "is larger than 8 MiB");
            *why = "manifest " + path + " " + line;
        }
        return false;
    }
    OverlayManifestError error{};
    if (overlay_manifest_parse_diag(text.data(), text.size(), m, &error)) return true;
    if (why && error.line > 0) {
        std::snprintf(line, sizeof line, " line %d: ", (int)error.line);
        *why = "malformed manifest " + path + line + error.reason;
    }
    return false;
}

static std::string tag_name() {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", (int)kCodegenVersion, overlay_loader_codegen_hash(),
                  (uint32_t)s_ld.config_hash, 0u);
    return tag;
}

static std::string arch_dir(const char* tier) {
    return s_ld.cache_dir + "/" + s_ld.game + "/" + tier + "/" + overlay_loader_arch_abi();
}
std::string tier_dir(const char* tier) { return arch_dir(tier) + "/" + tag_name(); }

static std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Shards are native code: only files inside this runtime's own tag directories are ever opened.
static bool inside_own_cache(const std::string& path, uint8_t* tier) {
    const std::string real = canonical(path);
    if (real.empty()) return false;
    static const char* const kTiers[2] = {"gcc", "tcc"};
    for (int t = 0; t < 2; t++) {
        const std::string root = canonical(tier_dir(kTiers[t]));
        if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) continue;
        const std::string rest = real.substr(root.size() + 1);
        if (rest.find('/') != std::string::npos && rest.compare(0, 10, "seg-kuseg/") != 0 &&
            rest.compare(0, 10, "seg-kseg1/") != 0)
            continue;
        *tier = (uint8_t)(2 - t);
        return true;
    }
    return false;
}

// Opening a shard runs its code in this process, so a file someone else could have written is never opened: the
// file and its folder must belong to this user and be writable by nobody else. Empty when trusted, else why not.
static std::string untrusted(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != geteuid()) return "the file belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "the file is writable by other users";
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) return "its folder cannot be read";
    if (st.st_uid != geteuid()) return "its folder belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "its folder is writable by other users";
    return {};
}

// The dynamic linker maps segments past the end of a truncated file and faults on first touch, so a shard's ELF
// headers are checked against the file size before it is opened. Empty when complete, else what is wrong.
static std::string elf_fault(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot open";
    char fault[160] = "";
    Elf64_Ehdr eh{};
    struct stat st{};
    if (fstat(fileno(f), &st) != 0 || std::fread(&eh, sizeof eh, 1, f) != 1) {
        std::snprintf(fault, sizeof fault, "truncated ELF header (file size 0x%llX, the header needs 0x%zX)",
                      (unsigned long long)st.st_size, sizeof eh);
    } else if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
               eh.e_machine != EM_X86_64 || eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr)) {
        std::snprintf(fault, sizeof fault, "not an x86-64 shared library (ELF header at offset 0)");
    } else {
        const uint64_t size = (uint64_t)st.st_size;
        if (eh.e_phoff > size || (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr) > size - eh.e_phoff)
            std::snprintf(fault, sizeof fault,
                          "truncated: program headers at offset 0x%llX run past the end of the file (size 0x%llX)",
                          (unsigned long long)eh.e_phoff, (unsigned long long)size);
        else if (eh.e_shoff > size || (uint64_t)eh.e_shnum * eh.e_shentsize > size - eh.e_shoff)
            std::snprintf(fault, sizeof fault,
                          "truncated: section headers at offset 0x%llX run past the end of the file (size 0x%llX)",
                          (unsigned long long)eh.e_shoff, (unsigned long long)size);
        for (int i = 0; !fault[0] && i < eh.e_phnum; i++) {
            Elf64_Phdr ph{};
            const uint64_t at = eh.e_phoff + (uint64_t)i * sizeof ph;
            if (std::fseek(f, (long)at, SEEK_SET) != 0 || std::fread(&ph, sizeof ph, 1, f) != 1)
                std::snprintf(fault, sizeof fault, "truncated program header %d at offset 0x%llX", i,
                              (unsigned long long)at);
            else if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
                std::snprintf(fault, sizeof fault,
                              "truncated: segment %d (offset 0x%llX, 0x%llX bytes) runs past the end of the file "
                              "(size 0x%llX)",
                              i, (unsigned long long)ph.p_offset, (unsigned long long)ph.p_filesz,
                              (unsigned long long)size);
        }
    }
    std::fclose(f);
    return fault;
}

// dlopen after the trust and completeness checks; null with the reason in *why.
static void* open_shard(const std::string& path, std::string* why) {
    *why = untrusted(path);
    if (why->empty()) *why = elf_fault(path);
    if (!why->empty()) return nullptr;
    char error[512];
    void* lib = psx_overlay_posix_library_open(path.c_str(), error, sizeof error);
    if (!lib) *why = error;
    return lib;
}

static void* sym(void* lib, const char* name) { return psx_overlay_posix_library_symbol(lib, name); }

static uint32_t abi_of(void* lib) {
    auto abi = (uint32_t(*)(void))sym(lib, "overlay_abi");
    return abi ? abi() : 0u;
}

static int32_t index_find(const std::string& path) {
    for (int32_t i = 0; i < s_index_count; i++)
        if (path == s_index[i].path) return i;
    return -1;
}

static bool path_loaded(const std::string& path) {
    return std::find(s_ld.loaded_paths.begin(), s_ld.loaded_paths.end(), path.substr(0, 767)) !=
           s_ld.loaded_paths.end();
}

static bool same_funcs(const std::vector<OverlayManifestFunc>& a, const OverlayManifest& m) {
    if ((int32_t)a.size() != m.count) return false;
    for (int i = 0; i < m.count; i++) {
        const OverlayManifestFunc &x = a[(size_t)i], &y = m.funcs[i];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.range_count != y.range_count) return false;
        for (int r = 0; r < x.range_count; r++)
            if (phys(x.start[r]) != phys(y.start[r]) || x.length[r] != y.length[r]) return false;
    }
    return true;
}

static const LoadedPair* find_pair(const OverlayManifest& m, uint8_t tier) {
    for (const LoadedPair& p : s_ld.pairs)
        if (p.id == m.pair_id && p.tier == tier && p.provenance == m.provenance && same_funcs(p.funcs, m)) return &p;
    return nullptr;
}

static void note_loaded(const std::string& path) {
    s_ld.loaded_paths.push_back(path.substr(0, 767));
    const int32_t ci = index_find(path);
    if (ci >= 0) s_index[ci].loaded = true;
    advance_loader_gen();
}

// Loads one shard (with a library opened by the caller, or none): the number of candidates registered, -1 for a
// duplicate of a loaded pair, or 0 with the reason in the last message. A given library is always consumed.
static int32_t load_shard(const std::string& path, void* given = nullptr) {
    void* lib = given;
    auto fail = [&](void) {
        if (lib) psx_overlay_posix_library_close(lib);
        return 0;
    };
    if ((int)s_ld.loaded_paths.size() >= kMaxLibraries) {
        msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
            kMaxLibraries, path.c_str());
        return fail();
    }
    uint8_t tier = 0;
    if (!inside_own_cache(path, &tier)) {
        msg("refusing %s: not a shard of this runtime's cache %s", path.c_str(), tier_dir("gcc").c_str());
        return fail();
    }
    const int32_t ci = index_find(path);
    if (ci >= 0) tier = s_index[ci].tier;
    OverlayManifest m{};
    std::string why;
    if (!read_manifest(path, &m, &why) || m.count == 0) {
        if (why.empty())
            msg("no/empty manifest %s — DLL left to interpreter", path.c_str());
        else
            msg("%s -- DLL left to interpreter", why.c_str());
        return fail();
    }
    struct Free {
        OverlayManifest* m;
        ~Free() { overlay_manifest_free(m); }
    } free_manifest{&m};
    const uint32_t seg = dir_segment(path);
    if (m.segment != seg) {
        msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", path.c_str(),
            m.segment, seg);
        return fail();
    }
    const bool duplicate = m.has_pair && m.provenance != -1 && find_pair(m, tier);
    if (ci >= 0 && !duplicate) {
        const int32_t remaining = kMaxCandidates - s_cand_count;
        if (s_index[ci].suppressed) return fail();
        if (remaining == 0 || remaining < m.count) {
            s_index[ci].suppressed = true;
            int32_t n = m.count;
            if (remaining == 0) n = std::max(1, s_index[ci].lazy_count ? s_index[ci].lazy_count : s_index[ci].funcs);
            s_ld.candidate_overflow += (uint64_t)n;
            msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
                "coverage is falling back to the interpreter",
                kMaxCandidates, path.c_str(), n, remaining);
            return fail();
        }
    }
    if (!lib) {
        lib = open_shard(path, &why);
        if (!lib) {
            msg("dlopen(%s) failed: %s", path.c_str(), why.c_str());
            return 0;
        }
    }
    const uint32_t abi = abi_of(lib);
    if (abi != OVERLAY_ABI_TAG) {
        msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path.c_str(),
            abi, OVERLAY_ABI_TAG);
        return fail();
    }
    auto pair = (uint64_t(*)(void))sym(lib, "overlay_pair_id");
    if (pair ? (!m.has_pair || pair() != m.pair_id) : m.has_pair) {
        msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
            path.c_str());
        return fail();
    }
    auto init = (void (*)(const PSXOverlayCallbacks*))sym(lib, "overlay_init");
    if (!init) {
        msg("no overlay_init in %s", path.c_str());
        return fail();
    }
    std::vector<NativeFn> fns((size_t)m.count);
    for (int i = 0; i < m.count; i++) {
        fns[(size_t)i] = (NativeFn)psx_overlay_posix_library_entry(lib, m.funcs[i].entry);
        if (!fns[(size_t)i]) {
            msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                m.funcs[i].entry);
            return fail();
        }
    }
    auto flush = (FlushFn)sym(lib, "overlay_flush_cycles");
    if (!flush) {
        msg("no ABI-v11 cycle flush export in %s", path.c_str());
        return fail();
    }
    if (duplicate) {
        s_ld.pair_aliases++;
        msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        psx_overlay_posix_library_close(lib);
        note_loaded(path);
        return -1;
    }
    if (s_ld.libraries >= kMaxLibraries) {
        msg("overlay DLL owner table full for %s", path.c_str());
        return fail();
    }
    if (kMaxCandidates - s_cand_count < m.count) {
        s_ld.candidate_overflow += (uint64_t)m.count;
        msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            kMaxCandidates, path.c_str(), m.count);
        return fail();
    }
    init(overlay_loader_callbacks());
    const int32_t owner = s_ld.libraries;
    s_ld.owner_flush[owner] = flush;
    const uint64_t overflow_before = s_ld.candidate_overflow;
    int32_t registered = 0;
    for (int i = 0; i < m.count; i++) {
        const OverlayManifestFunc& f = m.funcs[i];
        if (f.entry == 0 || f.range_count == 0) continue;
        if (s_cand_count >= kMaxCandidates) {
            s_ld.candidate_overflow++;
            continue;
        }
        if (overlay_manifest_func_ok(&f) && register_candidate(f, fns[(size_t)i], owner, tier)) registered++;
    }
    if (registered == m.count && m.has_pair && m.provenance != -1 && (int)s_ld.pairs.size() < kMaxLibraries)
        s_ld.pairs.push_back(LoadedPair{m.pair_id, std::vector<OverlayManifestFunc>(m.funcs, m.funcs + m.count), tier,
                                        m.provenance});
    if (s_ld.candidate_overflow == overflow_before)
        msg("loaded %s -> %d manifest candidates", path.c_str(), registered);
    else
        msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back "
            "to the interpreter. Raise CAND_CAP.",
            kMaxCandidates, path.c_str(), registered,
            (unsigned long long)(s_ld.candidate_overflow - overflow_before));
    if (registered == 0) {
        s_ld.owner_flush[owner] = nullptr;
        return fail();
    }
    s_ld.libraries++;
    note_loaded(path);
    return registered;
}

// ---- Cache index ----

struct AddContext {
    uint8_t tier;
    uint32_t segment;
    bool full;
};

static int32_t add_file(const PsxOverlayCacheFile* file, void* context) {
    AddContext* ctx = static_cast<AddContext*>(context);
    if (index_find(file->path) >= 0) return 0;
    if (s_index_count >= kMaxIndex) {
        msg("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run interpreted. "
            "Raise CACHE_IDX_CAP.",
            kMaxIndex, file->path);
        ctx->full = true;
        return 1;
    }
    IndexEntry& e = s_index[s_index_count++];
    e = IndexEntry{};
    e.region = file->region;
    e.identity = file->identity;
    e.segment = ctx->segment;
    e.mtime = file->mtime;
    e.tier = ctx->tier;
    std::snprintf(e.path, sizeof e.path, "%s", file->path);
    return 0;
}

static bool in_dir(const IndexEntry& e, const std::string& dir) {
    return std::strncmp(e.path, dir.c_str(), dir.size()) == 0 && e.path[dir.size()] == '/' &&
           std::strchr(e.path + dir.size() + 1, '/') == nullptr;
}

// Every shard of a folder must answer the runtime's interface tag; a folder that passed once carries a marker and is
// not opened again. Rejected files stay on disk but leave the index.
static void interface_sweep(const std::string& dir) {
    char marker[1024];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), OVERLAY_ABI_TAG);
    struct stat st;
    if (stat(marker, &st) == 0) return;
    int rejected = 0, kept = 0;
    for (int32_t i = 0; i < s_index_count;) {
        if (!in_dir(s_index[i], dir)) {
            i++;
            continue;
        }
        std::string why;
        void* lib = open_shard(s_index[i].path, &why);
        uint32_t abi = 0;
        if (!lib) {
            msg("ABI preflight rejecting unloadable %s: %s", s_index[i].path, why.c_str());
        } else {
            abi = abi_of(lib);
            psx_overlay_posix_library_close(lib);
            if (abi != OVERLAY_ABI_TAG)
                msg("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", s_index[i].path, abi, OVERLAY_ABI_TAG);
        }
        if (lib && abi == OVERLAY_ABI_TAG) {
            kept++;
            i++;
            continue;
        }
        rejected++;
        s_index[i] = s_index[--s_index_count];
    }
    if (rejected) {
        msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    } else if (kept) {
        if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
    }
}

static bool resident_marker(const char* so_path) {
    std::string p(so_path);
    p = p.substr(0, p.size() - 3) + ".resident";
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[n] = 0;
    static const char kText[] = "vexlan bios resident shard v1";
    for (size_t i = 0; i + sizeof kText - 1 <= n; i++)
        if (std::memcmp(buf + i, kText, sizeof kText - 1) == 0) return true;
    return false;
}

// Empties the on-demand index and the entry bits built from it.
void clear_lazy_index() {
    std::memset(s_entry_bits, 0, sizeof s_entry_bits);
    s_lazy_count = 0;
    s_lazy_link_count = 0;
    s_lazy_overflow = false;
    for (int32_t& h : s_lazy_hash) h = -1;
    for (int32_t& h : s_lazy_page) h = -1;
    for (int32_t& h : s_bundle) h = -1;
}

static void rebuild_lazy_index() {
    clear_lazy_index();
    for (int32_t ci = 0; ci < s_index_count && !s_lazy_overflow; ci++) {
        IndexEntry& e = s_index[ci];
        e.funcs = e.lazy_count = 0;
        e.usable = false;
        OverlayManifest m{};
        std::string why;
        if (!read_manifest(e.path, &m, &why)) {
            if (!why.empty()) msg("%s -- left to the interpreter", why.c_str());
            continue;
        }
        if (m.segment != e.segment) {
            msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", e.path,
                m.segment, e.segment);
            overlay_manifest_free(&m);
            continue;
        }
        e.usable = true;
        e.funcs = m.count;
        for (int i = 0; i < m.count; i++) {
            const OverlayManifestFunc& f = m.funcs[i];
            if (!f.valid || f.range_count == 0) continue;
            if (s_lazy_count >= kLazyCap) {
                s_lazy_overflow = true;
                break;
            }
            const int32_t li = s_lazy_count;
            LazyEntry& l = s_lazy[li];
            if (!link_pages(s_lazy_links, kLazyLinkCap, &s_lazy_link_count, s_lazy_page, li, f.start, f.length,
                            f.range_count)) {
                s_lazy_overflow = true;
                break;
            }
            s_lazy_count++;
            set_entry_bit(phys(f.entry));
            l = LazyEntry{ci, f, 0, kMatchUnknown, -1, -1};
            l.next_bundle = s_bundle[ci];
            s_bundle[ci] = li;
            const uint32_t slot = hash_slot(phys(f.entry));
            l.next_hash = s_lazy_hash[slot];
            s_lazy_hash[slot] = li;
            e.lazy_count++;
            for (int r = 0; r < f.range_count; r++)
                if (in_ram(phys(f.start[r]), f.length[r])) overlay_watch_set_range(phys(f.start[r]), f.length[r]);
        }
        overlay_manifest_free(&m);
    }
    for (int32_t i = 0; i < s_cand_count; i++) set_entry_bit(s_cand[i].entry);
}

static uint32_t lazy_gen(const OverlayManifestFunc& f) {
    uint32_t sum = 0;
    for (int r = 0; r < f.range_count; r++)
        if (in_ram(phys(f.start[r]), f.length[r])) sum += overlay_watch_pagegen_sum(phys(f.start[r]), f.length[r]);
    return sum;
}

bool func_matches_ram(const OverlayManifestFunc& f) {
    uint32_t s[OVERLAY_MAX_RANGES];
    for (int r = 0; r < f.range_count; r++) s[r] = phys(f.start[r]);
    return bytes_match(s, f.length, f.range_count, f.crc);
}

// Whether a lazily indexed function matches guest RAM now; remembered until a page of its ranges is written.
static bool lazy_matches(LazyEntry& l) {
    if (!overlay_manifest_func_ok(&l.f)) return false;
    const uint32_t gen = lazy_gen(l.f);
    if (l.match != kMatchUnknown && gen == l.gen) return l.match == kMatchYes;
    l.gen = gen;
    l.match = func_matches_ram(l.f) ? kMatchYes : kMatchNo;
    return l.match == kMatchYes;
}

static bool shard_matches(int32_t ci) {
    const IndexEntry& e = s_index[ci];
    if (e.funcs <= 0 || e.funcs != e.lazy_count) return false;
    for (int32_t li = s_bundle[ci]; li >= 0; li = s_lazy[li].next_bundle)
        if (!lazy_matches(s_lazy[li])) return false;
    return true;
}

bool lazy_contains(const OverlayManifestFunc& f, uint32_t p) {
    for (int r = 0; r < f.range_count; r++)
        if (p >= phys(f.start[r]) && p - phys(f.start[r]) < f.length[r]) return true;
    return false;
}

static bool loadable(LazyEntry& l, uint32_t segment, uint32_t p) {
    const IndexEntry& e = s_index[l.ci];
    if (!e.usable || e.failed || e.suppressed || e.loaded) return false;
    if ((l.f.entry & 0xE0000000u) != segment) return false;
    if (phys(l.f.entry) != p && !lazy_contains(l.f, p)) return false;
    return lazy_matches(l);
}

// Higher tier, then the newer file, then the path that sorts later.
static bool better(int32_t a, int32_t b) {
    if (b < 0) return true;
    const IndexEntry &x = s_index[a], &y = s_index[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

uint32_t recover_region(uint32_t p) {
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    uint32_t floor = p <= 0xFFFFu ? 0u : (p >> 12) < floor_page ? 16u : floor_page;
    uint32_t page = p >> 12;
    while (page > floor && dirty_ram_is_dirty((page - 1) << 12)) page--;
    return page << 12;
}

static void note_checked(uint32_t region) {
    for (int i = 0; i < s_ld.checked_count; i++)
        if (s_ld.checked[i] == region) return;
    if (s_ld.checked_count < kCheckedCap) s_ld.checked[s_ld.checked_count++] = region;
}

// Picks the shard to load for an address from the lazy index alone (no file is read); -1 when none.
static int32_t choose_file(uint32_t segment, uint32_t p, uint32_t region) {
    int32_t best = -1, complete = -1;
    auto consider = [&](int32_t ci) {
        if (better(ci, best)) best = ci;
        if (shard_matches(ci) && better(ci, complete)) complete = ci;
    };
    for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0; li = s_lazy[li].next_hash) {
        LazyEntry& l = s_lazy[li];
        if (phys(l.f.entry) != p || !loadable(l, segment, p)) continue;
        if (s_index[l.ci].region == region && better(l.ci, best)) best = l.ci;
        if (shard_matches(l.ci) && better(l.ci, complete)) complete = l.ci;
    }
    if (best < 0 && p < kPhysLimit) {
        for (int32_t k = s_lazy_page[p >> 12]; k >= 0; k = s_lazy_links[k].next) {
            LazyEntry& l = s_lazy[s_lazy_links[k].item];
            if (phys(l.f.entry) == p || !lazy_contains(l.f, p) || s_index[l.ci].region != region) continue;
            if (loadable(l, segment, p)) consider(l.ci);
        }
    }
    if (complete < 0) return best;
    if (best >= 0 && s_index[best].tier > s_index[complete].tier) return best;
    return complete;
}

bool load_on_demand(uint32_t segment, uint32_t p) {
    if (load_blocked()) return false;
    const uint32_t region = recover_region(p);
    note_checked(region);
    for (int32_t round = 0; round < s_index_count; round++) {
        const int32_t ci = choose_file(segment, p, region);
        if (ci < 0) return false;
        s_ld.last_file_found = 1;
        if (load_shard(s_index[ci].path) > 0) return true;
        s_index[ci].failed = true;
    }
    return false;
}

void load_resident() {
    int32_t loaded = 0;
    for (int32_t ci = 0; ci < s_index_count; ci++) {
        IndexEntry& e = s_index[ci];
        if (!e.resident || e.funcs <= 0 || e.funcs != e.lazy_count || e.suppressed || e.loaded) continue;
        if (load_shard(e.path) > 0) loaded++;
        else e.failed = true;
    }
    if (loaded) msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, s_cand_count);
}

void scan() {
    static const char* const kTiers[2] = {"gcc", "tcc"};
    static const char* const kSegDirs[3] = {"", "/seg-kuseg", "/seg-kseg1"};
    static const uint32_t kSegs[3] = {0x80000000u, 0x00000000u, 0xA0000000u};
    for (int t = 0; t < 2; t++) {
        for (int s = 0; s < 3; s++) {
            const std::string dir = tier_dir(kTiers[t]) + kSegDirs[s];
            AddContext ctx{(uint8_t)(2 - t), kSegs[s], false};
            psx_overlay_posix_scan_cache_dir(dir.c_str(), add_file, &ctx);
            interface_sweep(dir);
        }
    }
    for (int32_t i = 0; i < s_index_count; i++) s_index[i].resident = resident_marker(s_index[i].path);
    rebuild_lazy_index();
    if (s_index_count == 0) {
        for (int t = 0; t < 2; t++) {
            char other[256];
            if (!psx_overlay_posix_find_other_cache_tag(arch_dir(kTiers[t]).c_str(), tag_name().c_str(), other,
                                                        sizeof other))
                continue;
            msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run "
                "INTERPRETED (slow). Fix overlay_autocompile_cmd's --rovivoiler/--runtime-include to match THIS "
                "build's framework.",
                kTiers[t], tag_name().c_str(), kTiers[t], other);
            break;
        }
    }
    if (const char* inv = std::getenv("PSX_OVERLAY_CACHE_INVENTORY"); inv && *inv != '0') {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_index_count,
                     overlay_loader_arch_abi());
        for (int32_t i = 0; i < s_index_count; i++) {
            const char* slash = std::strrchr(s_index[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : s_index[i].path,
                         s_index[i].region, s_index[i].lazy_count, s_index[i].resident ? ", BIOS-resident" : "");
        }
    }
}

}  // namespace overlay_ld

extern "C" {

// ---- Publication ----

struct OverlayPrepared {
    void* library;
    std::string path;
};

}  // extern "C"

namespace overlay_ld {

// The canonical path when it names a shard file strictly inside the canonical cache root; empty otherwise.
static std::string published_path(const char* path) {
    if (s_ld.canonical_root.empty()) {
        s_ld.canonical_root = canonical(s_ld.cache_dir);
        if (s_ld.canonical_root.empty()) {
            msg("publication rejected: cache root %s does not canonicalize", s_ld.cache_dir.c_str());
            return {};
        }
        while (s_ld.canonical_root.size() > 1 && s_ld.canonical_root.back() == '/') s_ld.canonical_root.pop_back();
    }
    const std::string real = canonical(path);
    const std::string& root = s_ld.canonical_root;
    if (real.size() <= root.size() + 1 || real.compare(0, root.size(), root) != 0 ||
        (real[root.size()] != '/' && real[root.size()] != '\\')) {
        msg("publication rejected: %s is not inside the cache root %s", path, root.c_str());
        return {};
    }
    const char* name = std::strrchr(real.c_str(), '/') + 1;
    uint32_t region, identity;
    if (!psx_overlay_cache_name_parse(name, &region, &identity)) {
        msg("publication rejected: %s is not a shard file name", path);
        return {};
    }
    return real;
}

}  // namespace overlay_ld

extern "C" {

OverlayPrepared* overlay_loader_prepare_published(const char* path) {
    if (!s_ld.active || !path || !*path) return nullptr;
    const std::string real = published_path(path);
    if (real.empty()) return nullptr;
    std::string why;
    void* lib = open_shard(real, &why);
    if (!lib) {
        msg("dlopen(%s) failed: %s", real.c_str(), why.c_str());
        return nullptr;
    }
    return new OverlayPrepared{lib, real};
}

int32_t overlay_loader_commit_published(OverlayPrepared* handle) {
    if (!handle) return 0;
    std::unique_ptr<OverlayPrepared> h(handle);
    if (load_blocked() || !s_ld.active || h->path.empty() || published_path(h->path.c_str()) != h->path ||
        path_loaded(h->path)) {
        psx_overlay_posix_library_close(h->library);
        return 0;
    }
    return load_shard(h->path, h->library);
}

void overlay_loader_discard_prepared(OverlayPrepared* handle) {
    if (!handle) return;
    psx_overlay_posix_library_close(handle->library);
    delete handle;
}

}  // extern "C"
