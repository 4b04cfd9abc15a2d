/*
 * Keeps pointers in a red-black tree, ordered and kept unique by the comparator given to set_init;
 * what they point to is neither copied nor freed here. Insertion and erasure first walk down by
 * comparison, then relink, then recolour and rotate until the colour rules hold again, and
 * successor walks the result in ascending order. Tree nodes come from one slab shared by all sets,
 * or from mw_malloc while that slab does not exist. Only the slab pointer is atomic: the tree has
 * no locking, so callers must serialise access to a set.
 */
#include "common/common/set.h"

#include <atomic>
#include <utility>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_mem.h"

namespace {

constexpr uint32_t kSetNodeSlabCount = 4096;

std::atomic<SLAB *> g_set_node_slab{nullptr};

// The fields of the returned node are not set here; set_insert_node fills in every one before
// linking it. On failure *node is left untouched.
int32_t set_take_node(SET_NODE **node)
{
    void *block = nullptr;
    SLAB *slab = g_set_node_slab.load(std::memory_order_acquire);
    int32_t rc = slab ? mpool_get_slip(slab, &block) : mw_malloc(sizeof(SET_NODE), &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    // A success code with a null block is still treated as out of memory, so callers need to test
    // only the return code.
    if (!block)
        return MW_ERR_OUT_OF_MEMORY;
    *node = static_cast<SET_NODE *>(block);
    return SUCCESS;
}

void set_give_node(SET_NODE *node)
{
    // Blocks that are not the slab's own go back by mw_free's rule.
    SLAB *slab = g_set_node_slab.load(std::memory_order_acquire);
    if (slab)
        mpool_free_slip(slab, node);
    else
        mw_free(node);
}

// The tree helpers below work on a set whose header `h` is the nil leaf:
// every missing child is `h` and the root is h->parent.

SET_NODE *&root_of(SET *set) { return set->header.parent; }

bool is_red(const SET_NODE *node) { return node->colour == SET_NODE_RED; }

// node must be a real node: the header's left link is the leftmost element, not a child, so
// starting there would give an answer about the whole tree.
SET_NODE *minimum(SET_NODE *node, const SET_NODE *nil)
{
    while (node->left != nil)
        node = node->left;
    return node;
}

SET_NODE *maximum(SET_NODE *node, const SET_NODE *nil)
{
    while (node->right != nil)
        node = node->right;
    return node;
}

// Rotations write the root through the header's parent link, so the header
// keeps pointing at the root although it is also every node's nil leaf.
void rotate_left(SET *set, SET_NODE *x)
{
    SET_NODE *nil = &set->header;
    SET_NODE *y = x->right;
    x->right = y->left;
    // The nil leaf is shared, and its parent link is the root, so reparenting it here would
    // overwrite the root.
    if (y->left != nil)
        y->left->parent = x;
    y->parent = x->parent;
    if (x == root_of(set))
        root_of(set) = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rotate_right(SET *set, SET_NODE *x)
{
    SET_NODE *nil = &set->header;
    SET_NODE *y = x->left;
    x->left = y->right;
    if (y->right != nil)
        y->right->parent = x;
    y->parent = x->parent;
    if (x == root_of(set))
        root_of(set) = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// Repairs a red node x under a red parent. A red parent is never the root, so the grandparent is a
// real node. Inserting 1, 2, 3 leaves 3 red under red 2 with no uncle: 2 turns black, 1 turns red,
// and rotating 1 left makes 2 the root over 1 and 3.
void rebalance_after_insert(SET *set, SET_NODE *x)
{
    SET_NODE *nil = &set->header;
    while (x != root_of(set) && is_red(x->parent)) {
        SET_NODE *grand = x->parent->parent;
        if (x->parent == grand->left) {
            SET_NODE *uncle = grand->right;
            if (uncle != nil && is_red(uncle)) {
                // With a red uncle, recolouring is enough at this level, but the grandparent is
                // now red and may clash with its own parent, so the loop goes on from there.
                // Adding 4 to 2(1, 3) blackens 1 and 3 and moves x up to 2.
                x->parent->colour = SET_NODE_BLACK;
                uncle->colour = SET_NODE_BLACK;
                grand->colour = SET_NODE_RED;
                x = grand;
            } else {
                // An inner child is first rotated to the outside, because rotating the grandparent
                // alone would only move the red pair to the other side. x then names the old
                // parent, now the lower of the two.
                if (x == x->parent->right) {
                    x = x->parent;
                    rotate_left(set, x);
                }
                x->parent->colour = SET_NODE_BLACK;
                grand->colour = SET_NODE_RED;
                rotate_right(set, grand);
            }
        } else {
            SET_NODE *uncle = grand->left;
            if (uncle != nil && is_red(uncle)) {
                x->parent->colour = SET_NODE_BLACK;
                uncle->colour = SET_NODE_BLACK;
                grand->colour = SET_NODE_RED;
                x = grand;
            } else {
                if (x == x->parent->left) {
                    x = x->parent;
                    rotate_right(set, x);
                }
                x->parent->colour = SET_NODE_BLACK;
                grand->colour = SET_NODE_RED;
                rotate_left(set, grand);
            }
        }
    }
    // Recolouring may have reached the root and left it red; blackening it adds one black node to
    // every path alike, so the paths stay equal.
    root_of(set)->colour = SET_NODE_BLACK;
}

// Unlinks z from the tree and rebalances. When z has two children its
// in-order successor's node is moved into z's place (rather than moving the
// successor's element into z), so every other node stays where its
// iterators point. The nil leaf is never written: the parent of the child
// that replaces the removed node is tracked in `x_parent` instead.
void unlink_and_rebalance(SET *set, SET_NODE *z)
{
    SET_NODE *nil = &set->header;
    // These are references into the header, so a root changed by a rotation is seen at once by the
    // loop test below.
    SET_NODE *&root = root_of(set);
    SET_NODE *&leftmost = set->header.left;
    SET_NODE *&rightmost = set->header.right;

    SET_NODE *y = z;
    // x is the child that moves up into the gap and may be nil, which is why its parent has to be
    // carried separately.
    SET_NODE *x = nil;
    SET_NODE *x_parent = nil;

    if (y->left == nil) {
        x = y->right;
    } else if (y->right == nil) {
        x = y->left;
    } else {
        y = minimum(y->right, nil);
        x = y->right;
    }

    if (y != z) {
        // Two children: y (z's successor) takes z's place.
        z->left->parent = y;
        y->left = z->left;
        if (y != z->right) {
            x_parent = y->parent;
            if (x != nil)
                x->parent = y->parent;
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        } else {
            // The successor is z's own right child, so it keeps its right subtree and becomes the
            // parent of the gap itself.
            x_parent = y;
        }
        if (root == z)
            root = y;
        else if (z->parent->left == z)
            z->parent->left = y;
        else
            z->parent->right = y;
        y->parent = z->parent;
        // The successor takes over z's colour, so z carries away the colour really lost at the
        // successor's old place, and the test below reads it from there.
        std::swap(y->colour, z->colour);
        y = z;  // y is now the node that left the tree
    } else {
        x_parent = y->parent;
        if (x != nil)
            x->parent = y->parent;
        if (root == z)
            root = x;
        else if (z->parent->left == z)
            z->parent->left = x;
        else
            z->parent->right = x;
        // Only a node lacking a child can be an extreme, so the two-child branch needs no such
        // update. Erasing the last element yields z->parent, the header, which restores the empty
        // state.
        if (leftmost == z)
            leftmost = (z->right == nil) ? z->parent : minimum(x, nil);
        if (rightmost == z)
            rightmost = (z->left == nil) ? z->parent : maximum(x, nil);
    }

    if (is_red(y))
        return;

    // The removed node was black: one path is a black short. The header is
    // black, so a nil x reads as black without special cases.
    while (x != root && !is_red(x)) {
        // The sibling side must hold at least one black node to balance the removed one, so w is a
        // real node and a nil x matches only one side. Erasing 1 from black 2(1, 3) where 3 has a
        // red right child 4: 4 turns black and rotating 2 left gives 3(2, 4), all black.
        if (x == x_parent->left) {
            SET_NODE *w = x_parent->right;
            // A red sibling has black children, so this rotation gives x a black sibling without
            // changing any black count, and the cases below can assume one.
            if (is_red(w)) {
                w->colour = SET_NODE_BLACK;
                x_parent->colour = SET_NODE_RED;
                rotate_left(set, x_parent);
                w = x_parent->right;
            }
            if (!is_red(w->left) && !is_red(w->right)) {
                // Reddening the sibling makes both sides equally short, so the shortage moves up
                // to the parent. If that parent is red, the loop ends and the final step blackens
                // it.
                w->colour = SET_NODE_RED;
                x = x_parent;
                x_parent = x_parent->parent;
            } else {
                // Only the inner child is red: turn it into the outer one, since the last rotation
                // needs a red outer child to blacken.
                if (!is_red(w->right)) {
                    w->left->colour = SET_NODE_BLACK;
                    w->colour = SET_NODE_RED;
                    rotate_right(set, w);
                    w = x_parent->right;
                }
                w->colour = x_parent->colour;
                x_parent->colour = SET_NODE_BLACK;
                if (w->right != nil)
                    w->right->colour = SET_NODE_BLACK;
                rotate_left(set, x_parent);
                // The rotation has put an extra black node on the short path and the subtree's top
                // keeps its former colour, so nothing above needs repair.
                break;
            }
        } else {
            SET_NODE *w = x_parent->left;
            if (is_red(w)) {
                w->colour = SET_NODE_BLACK;
                x_parent->colour = SET_NODE_RED;
                rotate_right(set, x_parent);
                w = x_parent->left;
            }
            if (!is_red(w->right) && !is_red(w->left)) {
                w->colour = SET_NODE_RED;
                x = x_parent;
                x_parent = x_parent->parent;
            } else {
                if (!is_red(w->left)) {
                    w->right->colour = SET_NODE_BLACK;
                    w->colour = SET_NODE_RED;
                    rotate_left(set, w);
                    w = x_parent->left;
                }
                w->colour = x_parent->colour;
                x_parent->colour = SET_NODE_BLACK;
                if (w->left != nil)
                    w->left->colour = SET_NODE_BLACK;
                rotate_right(set, x_parent);
                break;
            }
        }
    }
    if (x != nil)
        x->colour = SET_NODE_BLACK;
}

// Returns the header when nothing matches, including for an empty set. The probe is passed as the
// comparator's first argument and the stored element as its second, as in set_insert_node.
SET_NODE *find(SET *set, void *probe)
{
    SET_NODE *nil = &set->header;
    SET_NODE *node = root_of(set);
    while (node != nil) {
        int32_t c = set->compare(probe, node->data);
        if (c < 0)
            node = node->left;
        else if (c > 0)
            node = node->right;
        else
            return node;
    }
    return nil;
}

// In the header, left and right hold the smallest and largest nodes; all links pointing back at
// the header mean empty. Nodes also store the header's address as their nil leaf, so a SET must
// not be moved or copied by value once in use.
void set_make_empty(SET *set)
{
    set->count = 0;
    set->header.data = nullptr;
    set->header.left = &set->header;
    set->header.parent = &set->header;
    set->header.right = &set->header;
    set->header.colour = SET_NODE_BLACK;
}

} // namespace

int32_t set_alloctor_init()
{
    if (g_set_node_slab.load(std::memory_order_acquire))
        return SUCCESS;
    SLAB *slab = nullptr;
    int32_t rc = mpool_create_slab(sizeof(SET_NODE), kSetNodeSlabCount, &slab);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    // Release pairs with the acquire loads, so a thread that sees the pointer also sees the
    // finished slab.
    g_set_node_slab.store(slab, std::memory_order_release);
    return SUCCESS;
}

int32_t set_alloctor_uninit()
{
    // Swapping in null first means a repeated call finds nothing to destroy and succeeds.
    SLAB *slab = g_set_node_slab.exchange(nullptr, std::memory_order_acq_rel);
    if (!slab)
        return SUCCESS;
    return mw_pass_on(mpool_destory_slab(slab));
}

// Frees nothing, so a set that still holds elements must go through set_clear before being
// initialised again.
int32_t set_init(SET *set, data_comparator compare)
{
    if (!set || !compare)
        return MW_ERR_INVALID_ARGUMENT;
    set_make_empty(set);
    set->compare = compare;
    return SUCCESS;
}

uint32_t set_size(const SET *set)
{
    return set ? set->count : 0;
}

// The duplicate check comes before the allocation, and a failed allocation returns before any link
// changes, so on either error the set is as it was.
int32_t set_insert_node(SET *set, void *data)
{
    if (!set || !set->compare)
        return MW_ERR_INVALID_ARGUMENT;
    SET_NODE *nil = &set->header;

    SET_NODE *parent = nil;
    SET_NODE *node = root_of(set);
    while (node != nil) {
        int32_t c = set->compare(data, node->data);
        if (c == 0)
            return MW_ERR_ELEMENT_EXISTS;
        parent = node;
        node = c < 0 ? node->left : node->right;
    }

    SET_NODE *fresh = nullptr;
    int32_t rc = set_take_node(&fresh);
    if (rc != SUCCESS)
        return rc;
    fresh->data = data;
    fresh->left = nil;
    fresh->right = nil;
    fresh->parent = parent;
    fresh->colour = SET_NODE_RED;

    if (parent == nil) {
        root_of(set) = fresh;
        set->header.left = fresh;
        set->header.right = fresh;
    } else if (set->compare(data, parent->data) < 0) {
        parent->left = fresh;
        // A new smallest element can only be the left child of the old smallest; the largest is
        // handled likewise below.
        if (parent == set->header.left)
            set->header.left = fresh;
    } else {
        parent->right = fresh;
        if (parent == set->header.right)
            set->header.right = fresh;
    }

    rebalance_after_insert(set, fresh);
    ++set->count;
    return SUCCESS;
}

// A missing element is not an error: the iterator is then the header, the same end position that
// successor returns.
int32_t set_find_iterator(SET *set, void *probe, SET_ITERATOR *iterator)
{
    if (!set || !set->compare || !iterator)
        return MW_ERR_INVALID_ARGUMENT;
    *iterator = find(set, probe);
    return SUCCESS;
}

// A miss gives success with null data, so a stored null pointer cannot be told from an absent
// element.
int32_t set_find_node(SET *set, void *probe, void **data)
{
    if (!set || !set->compare || !data)
        return MW_ERR_INVALID_ARGUMENT;
    SET_NODE *node = find(set, probe);
    *data = node == &set->header ? nullptr : node->data;
    return SUCCESS;
}

int32_t set_erase_node(SET *set, void *probe)
{
    if (!set || !set->compare)
        return MW_ERR_INVALID_ARGUMENT;
    SET_NODE *node = find(set, probe);
    if (node == &set->header)
        return MW_ERR_ELEMENT_NOT_FOUND;
    return set_erase_iterator(set, node);
}

// The iterator must belong to this set and is dead afterwards; to erase while walking, fetch its
// successor first, which stays valid because nodes are relinked, not overwritten.
int32_t set_erase_iterator(SET *set, SET_ITERATOR iterator)
{
    if (!set || !iterator)
        return MW_ERR_INVALID_ARGUMENT;
    if (iterator == &set->header)
        return MW_ERR_INVALID_POSITION;
    unlink_and_rebalance(set, iterator);
    set_give_node(iterator);
    --set->count;
    return SUCCESS;
}

int32_t set_clear(SET *set)
{
    if (!set)
        return MW_ERR_INVALID_ARGUMENT;
    // Depth first without recursion: descend to a node with no children,
    // detach it from its parent and free it, then go on from the parent.
    SET_NODE *nil = &set->header;
    SET_NODE *node = root_of(set);
    while (node != nil) {
        if (node->left != nil) {
            node = node->left;
        } else if (node->right != nil) {
            node = node->right;
        } else {
            SET_NODE *parent = node->parent;
            if (parent != nil) {
                // Without this detachment the parent would lead the walk back into the freed
                // child.
                if (parent->left == node)
                    parent->left = nil;
                else
                    parent->right = nil;
            }
            set_give_node(node);
            node = parent;
        }
    }
    // The comparator is kept, so the set can be filled again without set_init.
    set_make_empty(set);
    return SUCCESS;
}

SET_ITERATOR successor(SET *set, SET_ITERATOR iterator)
{
    if (!set)
        return nullptr;
    SET_NODE *nil = &set->header;
    // The largest node must be caught here, since the climb below relies on some ancestor having
    // the node in its left subtree. In 2(1, 3), 1 climbs to 2, 2 goes down to 3, and 3 gives the
    // header.
    if (!iterator || iterator == nil || iterator == set->header.right)
        return nil;
    if (iterator->right != nil)
        return minimum(iterator->right, nil);
    SET_NODE *parent = iterator->parent;
    while (iterator == parent->right) {
        iterator = parent;
        parent = parent->parent;
    }
    return parent;
}
