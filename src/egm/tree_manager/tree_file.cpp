// The tree file: format, record reading and writing, and upkeep (the check
// after each save, the backup every eleventh save, recovery, idle close,
// compaction, conversion of version 1 files).
//
// Writes go to the page cache without a sync each; a tree save ends with one
// sync (tf_sync). Records are written in an order that leaves a loadable file
// at every point a process may die: a node's new record is appended before
// its old one is marked deleted, and a delete unlinks a node from its
// neighbours before its record goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/em_file.h"
#include "egm/tree_manager/tree_internal.h"

namespace {

uint32_t tree_file_now_ms() { return em_get_current_timestamp(); }

int32_t tree_file_open_fd(TREE *tree)
{
    int32_t fd = -1;
    if (mw_open_ex(tree->path.c_str(), tree->mode, &fd) != SUCCESS)
        return MW_ERR_INTERNAL;
    tree->fd = fd;
    return SUCCESS;
}

int32_t create_file(TREE *tree)
{
    int32_t rc = tree_file_open_fd(tree);
    if (rc != SUCCESS)
        return rc;
    uint8_t head[TREE_NEW_FILE_SIZE] = {};
    put16(head, 0);
    put16(head + 2, 2);
    put32(head + 4, 0);
    put32(head + TREE_COUNTER_OFFSET, 1);
    if (!em_write_at(tree->fd, head, sizeof head, 0))
        return EGM_ERR_WRITE_FILE;
    ::ftruncate(tree->fd, TREE_NEW_FILE_SIZE);
    return tf_sync(tree);
}

// Turns a version 1 file into a version 2 file in "<path>.cur" and renames
// that over the path. -1 when the old file cannot be read as version 1.
int32_t convert_v1(TREE *tree)
{
    const int fd = ::open(tree->path.c_str(), O_RDONLY);
    if (fd < 0)
        return MW_ERR_INTERNAL;
    std::vector<uint8_t> old(em_file_size(fd));
    const bool read_ok = em_read_at(fd, old.data(), old.size(), 0);
    ::close(fd);
    if (!read_ok || old.size() < TREE_V1_HEAD)
        return MW_ERR_INTERNAL;
    std::vector<uint8_t> out(TREE_FIRST_RECORD, 0);
    put16(out.data() + 2, 2);
    put32(out.data() + TREE_COUNTER_OFFSET, get32(old.data() + TREE_COUNTER_OFFSET));
    size_t pos = TREE_V1_HEAD;
    while (old.size() - pos >= TREE_V1_RECORD) {
        const uint8_t *r = old.data() + pos;
        const uint32_t data_len = get32(r + 36);
        const uint32_t name_len = get32(r + 40);
        // The sum is taken in 64 bits: a data_len of 0xFFFFFFFF with a name_len of 10 would wrap
        // to 9 in 32 bits and pass. One bad length refuses the whole conversion, and the old file
        // stays untouched.
        if (name_len >= TREE_NAME_MAX || uint64_t(data_len) + name_len > old.size() - pos - TREE_V1_RECORD)
            return MW_ERR_INTERNAL;
        const uint8_t *data = r + TREE_V1_RECORD;
        const uint8_t *name = data + data_len;
        if (get32(r) != 0) {
            TREE_NODE node;
            node.id = get32(r + 8);
            node.data_len = data_len;
            node.name_len = name_len;
            node.child_count = get32(r + 32);
            node.root = node.id == 1;
            node.data_hash = mw_generate_hash_from_size_crc_hashvalue(data, data_len);
            node.name_hash = mw_generate_hash_from_size_crc_hashvalue(name, name_len);
            node.create_time = node.save_time = tree->last_access;
            const uint32_t parent = get32(r + 12);
            // Children of the version 1 root, id 1, are pointed at TREE_ROOT_ID_MIN + 1 instead;
            // the root's own record keeps id 1 and is known by its root flag.
            node.parent_id = parent == 1 ? TREE_ROOT_ID_MIN + 1 : parent;
            node.prev_id = get32(r + 16);
            node.next_id = get32(r + 20);
            node.first_id = get32(r + 24);
            node.last_id = get32(r + 28);
            uint8_t fixed[TREE_RECORD_FIXED];
            tf_encode_record(node, fixed);
            out.insert(out.end(), fixed, fixed + sizeof fixed);
            out.insert(out.end(), data, data + data_len + name_len);
        }
        pos += TREE_V1_RECORD + data_len + name_len;
    }
    if (out.size() == TREE_FIRST_RECORD)
        out.push_back(0);  // a new file's length
    if (em_replace_file(tree->path + ".cur", tree->path, out) != SUCCESS)
        return MW_ERR_INTERNAL;
    // Kept so that tf_recover can set aside the original bytes if the converted file turns out not
    // to load.
    tree->converted_from = std::move(old);
    return SUCCESS;
}

}  // namespace

void tf_log(const char *what, const std::string &path) { write_urgent_to_file("tree store: %s %s", what, path.c_str()); }

uint32_t tf_link_id(const TREE_NODE *node) { return node == nullptr ? 0 : node->id; }

// Fills the fixed part of a record: a head with the valid word, 0xFFFF and the length, then the
// node fields. The length counts what follows the head, so 10 bytes of data and a 3-byte name
// without extra give TREE_NODE_FIELDS + 13. Field bytes 64 to 79 stay zero. The offsets must match
// those in tf_decode_record.
void tf_encode_record(const TREE_NODE &n, uint8_t out[TREE_RECORD_FIXED])
{
    std::memset(out, 0, TREE_RECORD_FIXED);
    put16(out, 1);
    put16(out + 2, 0xFFFF);
    put32(out + 4, TREE_NODE_FIELDS + n.data_len + n.name_len + n.extra_len);
    uint8_t *f = out + TREE_RECORD_HEAD;
    // A node whose links are not resolved (a conversion) writes its ids.
    const bool linked = n.tree != nullptr;
    put32(f + 0, n.id);
    put32(f + 4, linked ? tf_link_id(n.parent) : n.parent_id);
    put32(f + 8, linked ? tf_link_id(n.prev) : n.prev_id);
    put32(f + 12, linked ? tf_link_id(n.next) : n.next_id);
    put32(f + 16, linked ? tf_link_id(n.first_child) : n.first_id);
    put32(f + 20, linked ? tf_link_id(n.last_child) : n.last_id);
    put32(f + 24, n.child_count);
    put32(f + 28, n.data_len);
    put32(f + 32, n.name_len);
    put32(f + 36, n.root ? 1 : 0);
    put64(f + 40, n.data_hash);
    put64(f + 48, n.name_hash);
    put32(f + 56, n.create_time);
    put32(f + 60, n.save_time);
    put32(f + 80, n.extra_len);
}

// Unpacks without judging: the valid word and the lengths come straight from the file, so callers
// check them before relying on the rest.
void tf_decode_record(const uint8_t in[TREE_RECORD_FIXED], uint64_t offset, TREE_RECORD *rec)
{
    rec->offset = offset;
    rec->valid = get16(in);
    rec->length = get32(in + 4);
    const uint8_t *f = in + TREE_RECORD_HEAD;
    rec->id = get32(f);
    rec->parent = get32(f + 4);
    rec->prev = get32(f + 8);
    rec->next = get32(f + 12);
    rec->first = get32(f + 16);
    rec->last = get32(f + 20);
    rec->child_count = get32(f + 24);
    rec->data_len = get32(f + 28);
    rec->name_len = get32(f + 32);
    rec->root = get32(f + 36);
    rec->data_hash = get64(f + 40);
    rec->name_hash = get64(f + 48);
    rec->create_time = get32(f + 56);
    rec->save_time = get32(f + 60);
    rec->extra_len = get32(f + 80);
}

// On success the file is open at version 2 or later, with append at the first record for
// tf_next_record to walk from. A version 1 file takes two rounds: the first converts it, the
// second opens the result. The limit on rounds keeps repeated recovery from looping.
int32_t tf_open(TREE *tree)
{
    tree->append = TREE_FIRST_RECORD;
    tree->last_access = tree_file_now_ms();
    // A head that cannot be read sends the file to ".old" and brings the
    // backup back; a backup with the same fault is set aside in turn.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!em_path_exists(tree->path))
            return create_file(tree) == SUCCESS ? SUCCESS : MW_ERR_INTERNAL;
        if (tree_file_open_fd(tree) != SUCCESS)
            return MW_ERR_INTERNAL;
        uint8_t head[TREE_RECORD_HEAD];
        if (em_read_at(tree->fd, head, sizeof head, 0)) {
            const uint16_t version = get16(head + 2);
            if (version >= 2)
                return SUCCESS;
            tf_close(tree);
            if (version != 1)
                return MW_ERR_INTERNAL;  // never opened as a tree, left as it is
            if (convert_v1(tree) != SUCCESS) {
                tf_log("tree file cannot be converted, left as it is:", tree->path);
                return MW_ERR_INTERNAL;
            }
            continue;
        }
        tf_close(tree);
        if (!tf_recover(tree))
            return create_file(tree) == SUCCESS ? SUCCESS : MW_ERR_INTERNAL;
    }
    return MW_ERR_INTERNAL;
}

// Called before file access because tf_close_if_idle may have closed the file; reopens it when
// needed and restarts the idle period.
int32_t tf_touch(TREE *tree)
{
    tree->last_access = tree_file_now_ms();
    if (tree->fd >= 0)
        return SUCCESS;
    return tree_file_open_fd(tree);
}

int32_t tf_read_counter(TREE *tree, uint32_t *counter)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    uint8_t word[4];
    if (!em_read_at(tree->fd, word, sizeof word, TREE_COUNTER_OFFSET))
        return EGM_ERR_READ_FILE;
    *counter = get32(word);
    return SUCCESS;
}

int32_t tf_write_counter(TREE *tree, uint32_t counter)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    uint8_t word[4];
    put32(word, counter);
    return em_write_at(tree->fd, word, sizeof word, TREE_COUNTER_OFFSET) ? SUCCESS : EGM_ERR_WRITE_FILE;
}

// Hands out the next record in use, with tree->append as the read position. When the walk ends,
// append stands just past the last complete record, which is where tf_append then writes. On *end,
// rec is not filled; on damage, append stays at the bad record.
int32_t tf_next_record(TREE *tree, TREE_RECORD *rec, bool *end, bool *torn)
{
    *end = false;
    *torn = false;
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    const uint64_t size = em_file_size(tree->fd);
    for (;;) {
        uint8_t fixed[TREE_RECORD_FIXED] = {};
        uint64_t got = 0;
        // The count in got tells how much was there: the single spare byte of a new file gives 1,
        // which is an ordinary end and not a torn record.
        em_read_at(tree->fd, fixed, TREE_RECORD_HEAD, tree->append, &got);
        const uint16_t valid = get16(fixed);
        const uint64_t length = get32(fixed + 4);
        const uint64_t record_end = tree->append + TREE_RECORD_HEAD + length;
        if (got == TREE_RECORD_HEAD && valid > 1)
            return EGM_ERR_TREE_DAMAGED;
        // A record cut short by the end of the file is an append that a
        // crash interrupted (its operation never returned): the records end
        // there, and the load cuts it off once the rest has loaded.
        *torn = got == TREE_RECORD_HEAD && record_end > size;
        if (got < TREE_RECORD_HEAD || *torn) {
            *end = true;
            if (tree->deleted_seen >= TREE_COMPACT_DELETED)
                tree->need_compact = true;
            tree->deleted_seen = 0;
            return SUCCESS;
        }
        if (valid == 0) {
            ++tree->deleted_seen;
            tree->append = record_end;
            continue;
        }
        if (length < TREE_NODE_FIELDS ||
            !em_read_at(tree->fd, fixed + TREE_RECORD_HEAD, TREE_NODE_FIELDS, tree->append + TREE_RECORD_HEAD))
            return EGM_ERR_TREE_DAMAGED;
        tf_decode_record(fixed, tree->append, rec);
        // The length must match its parts exactly, summed in 64 bits so that huge parts cannot
        // wrap round to a fitting total.
        if (rec->name_len >= TREE_NAME_MAX ||
            length != uint64_t(TREE_NODE_FIELDS) + rec->data_len + rec->name_len + rec->extra_len)
            return EGM_ERR_TREE_DAMAGED;
        tree->append = record_end;
        return SUCCESS;
    }
}

// Call it only once tf_next_record has reported a torn end: append then marks where the torn
// record starts. Earlier, the cut would take records not yet read. The copy comes first, while the
// torn bytes are still in the file.
int32_t tf_cut_torn(TREE *tree)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    em_copy_damaged(tree->path, "tree file cut at a torn record");
    return ::ftruncate(tree->fd, static_cast<off_t>(tree->append)) == 0 ? SUCCESS : EGM_ERR_WRITE_FILE;
}

// Clears the valid word and nothing more. Unlike mark_at it neither checks the record nor changes
// in_use or touched, and it expects the file to be open already.
int32_t tf_drop_record(TREE *tree, uint64_t offset)
{
    uint8_t zero[2] = {0, 0};
    return em_write_at(tree->fd, zero, sizeof zero, offset) ? SUCCESS : EGM_ERR_WRITE_FILE;
}

// Writes a node that has no stored record as one block: fixed part, data, name, extra. A node that
// already has an offset is left alone. Its data, name and extra must be in memory in full.
int32_t tf_append(TREE *tree, TREE_NODE *node)
{
    if (node->offset != 0)
        return SUCCESS;
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    std::vector<uint8_t> bytes(TREE_RECORD_FIXED + uint64_t(node->data_len) + node->name_len + node->extra_len);
    tf_encode_record(*node, bytes.data());
    uint8_t *p = bytes.data() + TREE_RECORD_FIXED;
    if (node->data_len != 0)
        std::memcpy(p, node->data.data(), node->data_len);
    if (node->name_len != 0)
        std::memcpy(p + node->data_len, node->name.data(), node->name_len);
    if (node->extra_len != 0)
        std::memcpy(p + node->data_len + node->name_len, node->extra.data(), node->extra_len);
    // On failure the node keeps offset 0 and append does not move, so a retry writes over the same
    // place.
    if (!em_write_at(tree->fd, bytes.data(), bytes.size(), tree->append))
        return EGM_ERR_WRITE_FILE;
    node->offset = tree->append;
    tree->append += bytes.size();
    ++tree->in_use;
    tree->touched.push_back(node->offset);
    node->change = 0;
    return SUCCESS;
}

namespace {

// The stored valid word and id of a node's record must still be the node's.
int32_t verify_stored(TREE *tree, const TREE_NODE *node, uint64_t offset)
{
    if (offset < TREE_FIRST_RECORD)
        return EGM_ERR_NO_SUCH_NODE;
    uint8_t fixed[TREE_RECORD_FIXED];
    if (!em_read_at(tree->fd, fixed, TREE_RECORD_FIXED, offset))
        return EGM_ERR_READ_FILE;
    if (get16(fixed) == 0 || (!node->root && get32(fixed + TREE_RECORD_HEAD) != node->id))
        return EGM_ERR_NO_SUCH_NODE;
    return SUCCESS;
}

// Takes the offset apart from the node, because tf_save_node marks the old record when
// node->offset already names the new one. The count falls only after the write succeeded, and
// tf_check later reads the touched entry as a deleted record and passes it.
int32_t mark_at(TREE *tree, const TREE_NODE *node, uint64_t offset)
{
    int32_t rc = verify_stored(tree, node, offset);
    if (rc != SUCCESS)
        return rc;
    uint8_t zero[2] = {0, 0};
    if (!em_write_at(tree->fd, zero, sizeof zero, offset))
        return EGM_ERR_WRITE_FILE;
    --tree->in_use;
    tree->touched.push_back(offset);
    return SUCCESS;
}

// Brings the parts of a loaded node that stay in the file into memory.
int32_t load_content(TREE *tree, TREE_NODE *node)
{
    if (node->in_memory)
        return SUCCESS;
    const uint64_t base = node->offset + TREE_RECORD_FIXED;
    // Changed data is already in node->data and must not be overwritten with the stored bytes.
    if ((node->change & TN_DATA) == 0) {
        node->data.resize(node->data_len);
        if (node->data_len != 0 && !em_read_at(tree->fd, node->data.data(), node->data_len, base))
            return EGM_ERR_READ_FILE;
    }
    node->name.resize(node->name_len);
    node->extra.resize(node->extra_len);
    // The stored record's data length: the name follows the old data.
    uint8_t fixed[TREE_RECORD_FIXED];
    if (!em_read_at(tree->fd, fixed, TREE_RECORD_FIXED, node->offset))
        return EGM_ERR_READ_FILE;
    // If 10 stored bytes became 25, node->data_len is 25 but the stored name still starts at base
    // + 10.
    const uint64_t name_at = base + get32(fixed + TREE_RECORD_HEAD + 28);
    if (node->name_len != 0 && !em_read_at(tree->fd, node->name.data(), node->name_len, name_at))
        return EGM_ERR_READ_FILE;
    if (node->extra_len != 0 && !em_read_at(tree->fd, node->extra.data(), node->extra_len, name_at + node->name_len))
        return EGM_ERR_READ_FILE;
    node->in_memory = true;
    return SUCCESS;
}

}  // namespace

// Deletes only the node's own record. The caller must have saved the neighbours without their
// links to it first, or a death in between leaves links to a record that is gone.
int32_t tf_mark_deleted(TREE *tree, TREE_NODE *node)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    return mark_at(tree, node, node->offset);
}

// Writes a node in one of two ways. A change of length, or no stored record yet, sends the whole
// record to the end; otherwise the fixed part is rewritten in place, followed by only the parts
// flagged as changed. Neither way syncs.
int32_t tf_save_node(TREE *tree, TREE_NODE *node)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    node->save_time = tree_file_now_ms();
    if ((node->change & TN_LENGTH_CHANGED) != 0 || node->offset == 0) {
        // The record moves to the end: the new one is written before the
        // old one is marked deleted.
        const uint64_t old = node->offset;
        if (old != 0) {
            // The new record is built from memory, so parts that are still only in the file must
            // be read while the old offset is known to the node.
            rc = load_content(tree, node);
            if (rc != SUCCESS)
                return rc;
        }
        // Needed because tf_append skips a node that has an offset.
        node->offset = 0;
        rc = tf_append(tree, node);
        if (rc != SUCCESS) {
            // The old record is still in use, so the node goes back to it.
            node->offset = old;
            return rc;
        }
        if (old != 0) {
            // Dying before this leaves two records in use for the node rather than none.
            rc = mark_at(tree, node, old);
            if (rc != SUCCESS)
                return rc;
        }
        node->change = 0;
        return SUCCESS;
    }
    // Guards the overwrite: the place must still hold a record in use with this node's id, though
    // a root is matched by the valid word alone.
    rc = verify_stored(tree, node, node->offset);
    if (rc != SUCCESS)
        return rc;
    uint8_t fixed[TREE_RECORD_FIXED];
    tf_encode_record(*node, fixed);
    if (!em_write_at(tree->fd, fixed, sizeof fixed, node->offset))
        return EGM_ERR_WRITE_FILE;
    const uint64_t base = node->offset + TREE_RECORD_FIXED;
    if ((node->change & TN_DATA) != 0 && node->data_len != 0 &&
        !em_write_at(tree->fd, node->data.data(), node->data_len, base))
        return EGM_ERR_WRITE_FILE;
    if ((node->change & TN_NAME) != 0 && node->name_len != 0 &&
        !em_write_at(tree->fd, node->name.data(), node->name_len, base + node->data_len))
        return EGM_ERR_WRITE_FILE;
    if ((node->change & TN_EXTRA) != 0 && node->extra_len != 0 &&
        !em_write_at(tree->fd, node->extra.data(), node->extra_len, base + node->data_len + node->name_len))
        return EGM_ERR_WRITE_FILE;
    tree->touched.push_back(node->offset);
    node->change = 0;
    return SUCCESS;
}

// Reads from the stored record, not from node->data, so a change not yet saved is not seen. The
// buffer must hold node->data_len bytes; with no data it is left untouched.
int32_t tf_read_data(TREE *tree, const TREE_NODE *node, uint8_t *out)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    if (node->data_len == 0)
        return SUCCESS;
    return em_read_at(tree->fd, out, node->data_len, node->offset + TREE_RECORD_FIXED) ? SUCCESS : EGM_ERR_READ_FILE;
}

// Copies name_len bytes without a closing zero. The position is worked out from node->data_len, so
// that length must be the stored one.
int32_t tf_read_name(TREE *tree, const TREE_NODE *node, char *out)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    if (node->name_len == 0)
        return SUCCESS;
    return em_read_at(tree->fd, out, node->name_len, node->offset + TREE_RECORD_FIXED + node->data_len)
               ? SUCCESS
               : EGM_ERR_READ_FILE;
}

// Must come before any tf_close in a save: with the file closed it syncs nothing and returns
// SUCCESS. fdatasync also flushes a changed file size, without which appended records could not be
// read back.
int32_t tf_sync(TREE *tree)
{
    if (tree->fd < 0)
        return SUCCESS;
    return ::fdatasync(tree->fd) == 0 ? SUCCESS : EGM_ERR_WRITE_FILE;
}

namespace {

// A record in use must be a node of the tree at that offset, and its links
// must name nodes of the tree.
int32_t check_in_use(TREE *tree, const TREE_RECORD &rec)
{
    const TREE_NODE *node = nullptr;
    // The root lives in tree->root, not in the node map, so its flag picks it out.
    if (rec.root != 0) {
        node = &tree->root;
    } else {
        auto it = tree->nodes.find(rec.id);
        node = it == tree->nodes.end() ? nullptr : it->second.get();
    }
    // Comparing offsets also catches a node with two records in use, since only one of them can be
    // where the node points.
    if (node == nullptr || node->offset != rec.offset)
        return EGM_ERR_NO_SUCH_NODE;
    for (uint32_t link : {rec.parent, rec.prev, rec.next, rec.first, rec.last})
        if (link != 0 && !is_root_id(link) && tree->nodes.count(link) == 0)
            return EGM_ERR_NO_SUCH_NODE;
    return SUCCESS;
}

// Walks the records in `bytes` (which start at file offset `base`), checks
// each one in use and counts them into *in_use. A single trailing byte is
// ignored.
int32_t check_walk(TREE *tree, const uint8_t *bytes, uint64_t len, uint64_t base, uint64_t *in_use)
{
    uint64_t pos = 0;
    while (len - pos > 1) {
        if (len - pos < TREE_RECORD_FIXED)
            return EGM_ERR_READ_FILE;
        TREE_RECORD rec;
        tf_decode_record(bytes + pos, base + pos, &rec);
        if (rec.valid > 1)
            return EGM_ERR_NODE_RECORD_INVALID;
        if (rec.valid == 1) {
            const int32_t rc = check_in_use(tree, rec);
            if (rc != SUCCESS)
                return rc;
            ++*in_use;
        }
        if (uint64_t(rec.length) + TREE_RECORD_HEAD > len - pos)
            return EGM_ERR_READ_FILE;
        pos += TREE_RECORD_HEAD + uint64_t(rec.length);
    }
    return SUCCESS;
}

}  // namespace

// Compares what a save wrote with the tree in memory without reading the whole file: the touched
// records, whatever lies past append, and the count in use. A mismatch among the touched records
// returns at once and keeps the list, so the next check reads them again.
int32_t tf_check(TREE *tree)
{
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    // The records written since the last check, read back.
    for (uint64_t offset : tree->touched) {
        uint8_t fixed[TREE_RECORD_FIXED];
        if (!em_read_at(tree->fd, fixed, sizeof fixed, offset))
            return EGM_ERR_READ_FILE;
        TREE_RECORD rec;
        tf_decode_record(fixed, offset, &rec);
        if (rec.valid > 1)
            return EGM_ERR_NODE_RECORD_INVALID;
        if (rec.valid == 1 && (rc = check_in_use(tree, rec)) != SUCCESS)
            return rc;
    }
    tree->touched.clear();
    // Nothing may follow the last record (but the single byte of a new file).
    const uint64_t size = em_file_size(tree->fd);
    // With three nodes besides the root, the count in use must come to 4; records found past
    // append are added in.
    uint64_t extra_in_use = 0;
    if (size > tree->append + 1) {
        std::vector<uint8_t> tail(size - tree->append);
        if (!em_read_at(tree->fd, tail.data(), tail.size(), tree->append))
            return EGM_ERR_READ_FILE;
        rc = check_walk(tree, tail.data(), tail.size(), tree->append, &extra_in_use);
        if (rc != SUCCESS)
            return rc;
    }
    // The records in use, counted as they were appended and deleted, against
    // the nodes (root included).
    if (tree->in_use + extra_in_use != tree->nodes.size() + 1)
        return EGM_ERR_NO_SUCH_NODE;
    return SUCCESS;
}

// The count goes up first, so from zero and with an interval of 11 the copies come on calls 11, 22
// and 33; other calls return at once.
int32_t tf_backup(TREE *tree)
{
    if (++tree->saves % TREE_BACKUP_EVERY != 0)
        return SUCCESS;
    int32_t rc = tf_touch(tree);
    if (rc != SUCCESS)
        return rc;
    std::vector<uint8_t> bytes(em_file_size(tree->fd));
    if (!em_read_at(tree->fd, bytes.data(), bytes.size(), 0))
        return EGM_ERR_READ_FILE;
    // The copy is checked whole against the tree before it becomes the
    // backup, so a backup never holds a file the tree disagrees with.
    uint64_t in_use = 0;
    // The size is tested first: with a shorter file the length passed on would wrap to a huge
    // number.
    rc = bytes.size() < TREE_FIRST_RECORD ? EGM_ERR_READ_FILE
                                          : check_walk(tree, bytes.data() + TREE_FIRST_RECORD, bytes.size() - TREE_FIRST_RECORD,
                                                       TREE_FIRST_RECORD, &in_use);
    // The walk shows that each record in use has its node, and the equal count that no node lacks
    // a record.
    if (rc == SUCCESS && in_use != tree->nodes.size() + 1)
        rc = EGM_ERR_NO_SUCH_NODE;
    if (rc != SUCCESS)
        return rc;
    em_replace_file(tree->path + ".bak.tmp", tree->path + ".bak", bytes);
    return SUCCESS;
}

// Puts the damaged file out of the way and moves the backup into its place. True means the path
// now holds the backup and the load can start again from the first record; on false tf_open
// creates an empty file.
bool tf_recover(TREE *tree)
{
    tf_close(tree);
    if (tree->converted_from.empty()) {
        em_keep_damaged(tree->path, "tree store");
    } else {
        // The damaged file is the version 1 file: the converted one only
        // repeats its damage.
        const std::string old = em_old_name_for(tree->path);
        // The converted file is deleted only once the original bytes are stored under the old
        // name.
        if (em_replace_file(old + ".tmp", old, tree->converted_from) == SUCCESS) {
            write_urgent_to_file("tree store: damaged version 1 file kept as %s", old.c_str());
            mw_delete_file(tree->path.c_str());
        } else {
            em_keep_damaged(tree->path, "tree store");
        }
        tree->converted_from.clear();
    }
    tree->append = TREE_FIRST_RECORD;
    const std::string bak = tree->path + ".bak";
    if (!em_path_exists(bak))
        return false;
    // The rename uses the backup up: should it be damaged too, the next recovery finds none and
    // returns false.
    const bool ok = ::rename(bak.c_str(), tree->path.c_str()) == 0;
    if (ok)
        tf_log("tree file brought back from its backup:", tree->path);
    return ok;
}

void tf_close(TREE *tree)
{
    if (tree->fd >= 0) {
        mw_close_ex(tree->fd);
        tree->fd = -1;
    }
    tree->last_access = tree_file_now_ms();
}

// The unsigned difference stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x100 is
// 0x200, or 512.
void tf_close_if_idle(TREE *tree, uint32_t now)
{
    if (tree->fd >= 0 && now - tree->last_access > TREE_IDLE_CLOSE_MS)
        tf_close(tree);
}

// Rewrites the file without its deleted records. Records move towards the start, but node offsets,
// append and touched are not updated, so the tree must be loaded afresh afterwards. The file is
// left closed, and tf_touch opens the new one.
int32_t tf_compact(TREE *tree)
{
    // A descriptor left open would go on pointing at the replaced file.
    tf_close(tree);
    const int fd = ::open(tree->path.c_str(), O_RDONLY);
    if (fd < 0)
        return EGM_ERR_READ_FILE;
    std::vector<uint8_t> old(em_file_size(fd));
    const bool ok = em_read_at(fd, old.data(), old.size(), 0);
    ::close(fd);
    if (!ok || old.size() < TREE_FIRST_RECORD)
        return EGM_ERR_READ_FILE;
    // The head, the node-id counter and the reserved bytes stay.
    std::vector<uint8_t> out(old.begin(), old.begin() + TREE_FIRST_RECORD);
    uint64_t pos = TREE_FIRST_RECORD;
    while (old.size() - pos >= TREE_RECORD_HEAD) {
        const uint64_t length = get32(old.data() + pos + 4);
        const uint64_t end = pos + TREE_RECORD_HEAD + length;
        if (end > old.size())
            return EGM_ERR_TREE_DAMAGED;
        // With records of 100 bytes in use, 60 deleted and 80 in use, the last moves from 160 to
        // 100 bytes past TREE_FIRST_RECORD.
        if (get16(old.data() + pos) != 0)
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(pos),
                       old.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    if (out.size() == TREE_FIRST_RECORD)
        out.push_back(0);
    const int32_t rc = em_replace_file(tree->path + ".tmp", tree->path, out);
    if (rc != SUCCESS)
        return rc;
    tree->need_compact = false;
    return SUCCESS;
}
