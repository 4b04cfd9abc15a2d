// The journal shared by the kill test and its driver: the driver writes a
// "B" line before each tree or settings operation and an "E" line once it
// has returned; the model of what must be there is rebuilt from it.
//
//   B <seq> create <parent>        E <seq> <new id>
//   B <seq> set <id> <length>      E <seq>
//   B <seq> del <id>               E <seq>
//   B <seq> key <key> <value>      E <seq>
//
// A node's name is "n<seq of its create>"; data of length L written by the
// operation <seq> is L bytes of the letter 'a' + seq % 26.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kill_journal {

struct Node {
    uint32_t parent = 0;
    std::string name;
    std::string data;
    std::vector<uint32_t> children;  // in creation order
};

struct Op {
    uint64_t seq = 0;
    std::string kind;
    uint32_t a = 0;
    uint32_t b = 0;
    std::string key, value;
    bool ended = false;
    uint32_t result = 0;  // a create's new id
};

inline std::string data_of(uint64_t seq, uint32_t length) { return std::string(length, char('a' + seq % 26)); }

struct Model {
    uint32_t root = 0;  // stands for the tree's root whatever its id
    std::map<uint32_t, Node> nodes;
    std::map<std::string, std::string> keys;
    uint64_t next_seq = 1;
    Op pending;          // the last operation begun and not ended
    bool has_pending = false;

    std::vector<uint32_t> &children_of(uint32_t parent)
    {
        return parent == root ? nodes[root].children : nodes[parent].children;
    }

    void erase_subtree(uint32_t id)
    {
        auto it = nodes.find(id);
        if (it == nodes.end())
            return;
        for (uint32_t child : std::vector<uint32_t>(it->second.children))
            erase_subtree(child);
        auto &siblings = children_of(it->second.parent);
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i] == id) {
                siblings.erase(siblings.begin() + long(i));
                break;
            }
        nodes.erase(id);
    }

    void apply(const Op &op)
    {
        if (op.kind == "create") {
            Node node;
            node.parent = op.a;
            node.name = "n" + std::to_string(op.seq);
            nodes[op.result] = node;
            children_of(op.a).push_back(op.result);
        } else if (op.kind == "set") {
            nodes[op.a].data = data_of(op.seq, op.b);
        } else if (op.kind == "del") {
            erase_subtree(op.a);
        } else if (op.kind == "key") {
            keys[op.key] = op.value;
        }
    }
};

// Reads the journal; the operation begun last without an end is left in
// `pending` for the reader to settle against what is actually there.
inline Model read(const std::string &path)
{
    Model m;
    m.nodes[0] = Node{};  // the root, under id 0
    std::ifstream in(path);
    std::map<uint64_t, Op> begun;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        Op op;
        words >> tag >> op.seq;
        if (tag == "B") {
            words >> op.kind;
            if (op.kind == "key")
                words >> op.key >> op.value;
            else
                words >> op.a >> op.b;
            if (words.fail())
                continue;  // a line cut by the kill
            begun[op.seq] = op;
            m.pending = op;
            m.has_pending = true;
        } else if (tag == "E") {
            auto it = begun.find(op.seq);
            if (it == begun.end())
                continue;
            words >> it->second.result;
            it->second.ended = true;
            m.apply(it->second);
            m.has_pending = false;
        } else if (tag == "R") {
            // A settled operation: what it did, as found after a kill.
            words >> op.kind;
            if (op.kind == "key")
                words >> op.key >> op.value;
            else
                words >> op.a >> op.b >> op.result;
            m.apply(op);
            m.has_pending = false;
        }
        if (op.seq >= m.next_seq)
            m.next_seq = op.seq + 1;
    }
    return m;
}

}  // namespace kill_journal
