// SPDX-License-Identifier: Apache-2.0
// A test-only checker of one mspace's heap: walks every chunk of every
// segment and every bin and verifies the boundary tags, the bin lists and
// tries, the bitmaps, the cache of freed small chunks, the designated
// victim, the top chunk, the counters and the footprint. Returns "" for a
// sound heap, else what is wrong.
//
// The mspace must be quiet (no other thread in it) while it is checked.

#ifndef VELMO_TESTS_MSPACE_HEAPCHECK_H
#define VELMO_TESTS_MSPACE_HEAPCHECK_H

#include <cstdio>
#include <set>
#include <string>

#include "mspace_internal.h"

namespace velmo::ms::testing {

// Checks one heap in two stages joined by shared sets. The walk over the segments comes first: it
// tallies in-use chunks and gathers the addresses of free and cached ones. The later passes follow
// the bins, tries and cache lists and take each chunk they meet out of its set, so a chunk met
// twice, or in a list but not in the heap, shows up as a failed erase, and one in no list stays
// behind. run() therefore has to keep its order, and an object serves one run, since nothing
// resets the sets and sums. A failure skips the later passes.
class HeapChecker {
public:
    explicit HeapChecker(malloc_state *m) : m_(m) {}

    std::string run()
    {
        walkSegments();
        if (error_.empty())
            checkSmallBins();
        if (error_.empty())
            checkTreeBins();
        if (error_.empty())
            checkCache();
        if (error_.empty())
            checkVictimAndTop();
        if (error_.empty())
            checkCounters();
        return error_;
    }

private:
    // Keeps the first failure and drops later ones, which may merely follow from it. The loops
    // over segments, bins and lists test error_, so a recorded failure also ends them.
    bool fail(const char *what, const void *where = nullptr, size_t value = 0)
    {
        if (error_.empty()) {
            char text[200];
            snprintf(text, sizeof text, "%s (at %p, value %zu)", what, where, value);
            error_ = text;
        }
        return false;
    }

    void walkSegments()
    {
        size_t footprint = 0, grown = 0;
        bool topSeen = false;
        for (const malloc_segment *s = &m_->seg; s != nullptr && error_.empty(); s = s->next) {
            footprint += s->size;
            if (mayMerge(s))
                grown += s->size;
            if (s->base < m_->least_addr)
                fail("segment below least_addr", s->base);
            if (holds(s, m_->top)) {
                if (s != &m_->seg)
                    fail("top outside the newest segment", m_->top);
                topSeen = true;
            }
            walkChunks(s);
        }
        if (!topSeen)
            fail("top in no segment", m_->top);
        if (footprint != m_->footprint)
            fail("footprint differs from the segment sizes", nullptr, m_->footprint);
        if (grown != m_->vm_access.mapped_size)
            fail("mapped_size differs from the grown segments", nullptr, m_->vm_access.mapped_size);
        if (m_->max_footprint < m_->footprint)
            fail("max_footprint below footprint");
    }

    void walkChunks(const malloc_segment *s)
    {
        const char *end = s->base + s->size;
        malloc_chunk *q = reinterpret_cast<malloc_chunk *>(s->base);
        bool prevFree = false;
        // Every step moves at least kMinChunk forward and not beyond the segment's end, so the
        // loop ends. The proper ends are the top chunk and a fencepost; running out of the segment
        // is a failure.
        for (;;) {
            if (reinterpret_cast<uintptr_t>(q) % kAlignment != 0) {
                fail("misaligned chunk", q);
                return;
            }
            // Checked before head is read: a chunk header needs 16 bytes inside the segment.
            if (!holds(s, q) || reinterpret_cast<const char *>(q) + 16 > end) {
                fail("chunk walk left its segment", q);
                return;
            }
            if (q == m_->top) {
                if (reinterpret_cast<char *>(q) + m_->topsize + kTopFoot != end)
                    fail("top does not end one top foot before the segment end", q);
                if (prevFree)
                    fail("free chunk before top", q);
                return;
            }
            if (q->head == FENCEPOST_HEAD)
                return;
            const size_t size = chunkSize(q);
            if (size < kMinChunk || reinterpret_cast<const char *>(q) + size > end) {
                fail("bad chunk size", q, size);
                return;
            }
            malloc_chunk *next = nextChunk(q);
            // The bit must be the opposite of prevFree. The walk starts with prevFree false, so
            // the first chunk of a segment must carry PINUSE too.
            if (prevInUse(q) == prevFree)
                fail("PINUSE disagrees with the previous chunk", q);
            if (inUse(q)) {
                inUseCount_++;
                inUseSum_ += size;
            } else if (isCached(q)) {
                if (size >= kMinLargeChunk)
                    fail("cached chunk is not small", q, size);
                if (next == m_->top && !m_->cache_by_top)
                    fail("cached chunk next to the top", q);
                if (!prevInUse(next))
                    fail("cached chunk's successor lost its PINUSE", q);
                cachedInWalk_.insert(q);
            } else {
                if (prevFree)
                    fail("two adjacent free chunks", q);
                // A free chunk's size is repeated in the prev_foot of the chunk after it; a
                // following top or fencepost is exempt from this comparison.
                if (next != m_->top && next->head != FENCEPOST_HEAD && next->prev_foot != size)
                    fail("free chunk's foot differs from its size", q, size);
                if ((q->head & TRACED) != 0)
                    fail("free chunk keeps the traced bit", q);
                // The victim belongs to no bin, so it is kept out of the set that the bin passes
                // must empty.
                if (q != m_->dv)
                    freeInWalk_.insert(q);
                else
                    dvSeen_ = true;
            }
            // Cached chunks have to count as held here, because their successor keeps PINUSE.
            prevFree = !heldWhole(q);
            q = next;
        }
    }

    void checkSmallBins()
    {
        for (u4 i = 0; i < kNumSmallBins && error_.empty(); i++) {
            malloc_chunk *bin = reinterpret_cast<malloc_chunk *>(&m_->smallbins[i << 1]);
            const bool marked = (m_->smallmap >> i) & 1;
            if (marked != (bin->fd != bin))
                fail("small bin bit disagrees with the bin", bin, i);
            // Should the list loop without returning to the bin, binned() fails on the first chunk
            // met again and ends the loop.
            for (malloc_chunk *p = bin->fd; p != bin && error_.empty(); p = p->fd) {
                if (p->fd->bk != p || p->bk->fd != p)
                    fail("broken small bin links", p);
                // Bin i holds one exact size, i * 8 bytes: bin 5 holds chunks of 40.
                if (chunkSize(p) != size_t{i} << 3 || inUse(p))
                    fail("wrong chunk in small bin", p, i);
                binned(p);
            }
        }
    }

    void checkTreeBins()
    {
        for (u4 i = 0; i < kNumTreeBins && error_.empty(); i++) {
            malloc_tree_chunk *root = m_->treebins[i];
            const bool marked = (m_->treemap >> i) & 1;
            if (marked != (root != nullptr))
                fail("tree bin bit disagrees with the bin", root, i);
            if (root != nullptr) {
                if (root->parent != reinterpret_cast<malloc_tree_chunk *>(&m_->treebins[i]))
                    fail("tree root's parent is not its bin", root);
                checkTree(root, i, 0, 0);
            }
        }
    }

    // t is at depth depth of the trie of bin i; prefix holds the trie bits
    // chosen on the way down.
    void checkTree(malloc_tree_chunk *t, u4 i, u4 depth, size_t prefix)
    {
        const size_t size = t->head & ~FLAG_BITS;
        if (t->index != i || treeIndex(size) != i || size < kMinLargeChunk)
            fail("tree chunk in the wrong bin", t, size);
        // The shift puts the trie bits of bin i at the top of the key. At depth d the upper d bits
        // must equal the path: going to child 1 and then child 0 gives prefix binary 10, so key >>
        // 62 must be 2. Depth 0 is left out, as a shift by 64 is undefined.
        const size_t key = size << treeShift(i);
        if (depth > 0 && (key >> (64 - depth)) != prefix)
            fail("tree chunk off its trie path", t, size);
        malloc_tree_chunk *u = t;
        // Chunks of equal size form a ring around the trie node t; a lone t points to itself. The
        // other ring members carry null parent and child links.
        do {
            if (u->fd->bk != u || u->bk->fd != u)
                fail("broken tree ring links", u);
            if ((u->head & ~FLAG_BITS) != size || inUse(reinterpret_cast<malloc_chunk *>(u)))
                fail("wrong chunk in tree ring", u);
            if (u != t && (u->parent != nullptr || u->child[0] != nullptr || u->child[1] != nullptr))
                fail("ring member linked into the trie", u);
            binned(reinterpret_cast<malloc_chunk *>(u));
            u = u->fd;
        } while (u != t && error_.empty());
        for (int k = 0; k < 2 && error_.empty(); k++) {
            malloc_tree_chunk *c = t->child[k];
            if (c == nullptr)
                continue;
            if (c->parent != t)
                fail("child's parent link is wrong", c);
            checkTree(c, i, depth + 1, (prefix << 1) | static_cast<size_t>(k));
        }
    }

    void checkCache()
    {
        u4 total = 0;
        for (u4 i = 0; i < kNumSmallBins && error_.empty(); i++) {
            u4 length = 0;
            // The cache lists are linked through fd alone and end in null. A loop is caught by the
            // erase, which fails for a chunk seen before.
            for (malloc_chunk *p = m_->cache[i]; p != nullptr && error_.empty(); p = p->fd) {
                if (chunkSize(p) != size_t{i} << 3 || !isCached(p))
                    fail("wrong chunk in the cache", p, i);
                if (cachedInWalk_.erase(p) == 0)
                    fail("cached chunk not in the heap walk (or cached twice)", p);
                if (++length > kCacheDepth)
                    fail("cache list longer than its depth", p, i);
            }
            if (length != m_->cache_count[i])
                fail("cache count disagrees with its list", nullptr, i);
            total += length;
        }
        if (total != m_->cached)
            fail("cached total disagrees with the lists", nullptr, m_->cached);
        if (!cachedInWalk_.empty())
            fail("chunk marked cached in no cache list", *cachedInWalk_.begin());
    }

    // Ticks one binned chunk off against the heap walk. A failed erase means the chunk is not free
    // there, lies outside the heap or was already met in a bin.
    void binned(malloc_chunk *p)
    {
        if (p == m_->dv || p == m_->top)
            fail("victim or top in a bin", p);
        if (freeInWalk_.erase(p) == 0)
            fail("binned chunk not found free in the heap walk (or binned twice)", p);
    }

    void checkVictimAndTop()
    {
        if (!freeInWalk_.empty())
            fail("free chunk in no bin", *freeInWalk_.begin());
        // With dvsize 0 the dv pointer itself is not judged, only that the walk met no free chunk
        // at it.
        if (m_->dvsize != 0) {
            if (!dvSeen_ || chunkSize(m_->dv) != m_->dvsize || inUse(m_->dv))
                fail("designated victim is not a free chunk of dvsize", m_->dv, m_->dvsize);
        } else if (dvSeen_)
            fail("dvsize 0 with a victim in the heap");
        if (chunkSize(m_->top) != m_->topsize || !prevInUse(m_->top) || inUse(m_->top))
            fail("top head disagrees with topsize", m_->top, m_->topsize);
        if (chunkAt(m_->top, m_->topsize)->head != kTopFoot)
            fail("top foot pseudo chunk lost its mark", m_->top);
    }

    void checkCounters()
    {
        // The walk counts all in-use chunks; the _int counters hold the share that num_chunks and
        // chunk_sum leave out. With 12 found and num_chunks_int 2, num_chunks must be 10.
        if (m_->num_chunks != inUseCount_ - m_->num_chunks_int)
            fail("num_chunks differs from the in-use chunks", nullptr, m_->num_chunks);
        if (m_->chunk_sum != inUseSum_ - m_->chunk_sum_int)
            fail("chunk_sum differs from the in-use chunks", nullptr, m_->chunk_sum);
    }

    malloc_state *m_;
    std::string error_;
    // Free chunks from the walk, without the victim, not yet met in a bin.
    std::set<malloc_chunk *> freeInWalk_;
    std::set<malloc_chunk *> cachedInWalk_;
    bool dvSeen_ = false;
    size_t inUseCount_ = 0, inUseSum_ = 0;
};

inline std::string checkHeap(mspace msp) { return HeapChecker(toState(msp)).run(); }

}  // namespace velmo::ms::testing

#endif  // VELMO_TESTS_MSPACE_HEAPCHECK_H
