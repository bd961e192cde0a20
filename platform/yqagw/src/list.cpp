// The gateway's list: a circular chain whose moving sentinel is the empty
// node at the tail. Appending fills the sentinel and links a fresh one after
// it, so the oldest item is always the node after the sentinel.
#include "yqagw_os.h"

struct listNode_s {
    listNode_s *next;
    void *item;
};

struct list_s {
    listNode_s *sentinel;
};

namespace {

listNode_s *newNode() {
    auto *node = static_cast<listNode_s *>(osMemAlloc(sizeof(listNode_s)));
    if (node != nullptr) *node = {node, nullptr};
    return node;
}

// The node before the one that holds the first matching item, or null.
template <typename Match> listNode_s *findBefore(list_t *list, Match match) {
    listNode_s *before = list->sentinel;
    for (listNode_s *node = before->next; node != list->sentinel; before = node, node = node->next) {
        if (match(node->item)) return before;
    }
    return nullptr;
}

void *unlinkAfter(listNode_s *before) {
    listNode_s *node = before->next;
    before->next = node->next;
    void *item = node->item;
    osMemFree(node);
    return item;
}

}  // namespace

extern "C" {

list_t *listInit(void) {
    auto *list = static_cast<list_t *>(osMemAlloc(sizeof(list_t)));
    if (list == nullptr) return nullptr;
    list->sentinel = newNode();
    if (list->sentinel == nullptr) {
        osMemFree(list);
        return nullptr;
    }
    return list;
}

void listRemoveAll(list_t *list) {
    if (list == nullptr) return;
    listNode_s *sentinel = list->sentinel;
    while (sentinel->next != sentinel && sentinel->next->item != nullptr) osMemFree(unlinkAfter(sentinel));
}

void listDeinit(list_t *list) {
    if (list == nullptr) return;
    listRemoveAll(list);
    // Nodes left behind a null item are unlinked without touching the item.
    while (list->sentinel->next != list->sentinel) unlinkAfter(list->sentinel);
    osMemFree(list->sentinel);
    osMemFree(list);
}

void listAdd(list_t *list, void *item) {
    if (list == nullptr) return;
    listNode_s *fresh = newNode();
    if (fresh == nullptr) return;
    listNode_s *tail = list->sentinel;
    tail->item = item;
    fresh->next = tail->next;
    tail->next = fresh;
    list->sentinel = fresh;
}

void *listGet(list_t *list) {
    if (list == nullptr || list->sentinel->next == list->sentinel) return nullptr;
    return list->sentinel->next->item;
}

void *listRemove(list_t *list) {
    if (list == nullptr || list->sentinel->next == list->sentinel) return nullptr;
    return unlinkAfter(list->sentinel);
}

void *listGetWithIndex(list_t *list, int index) {
    if (list == nullptr || index < 0) return nullptr;
    int at = 0;
    listNode_s *before = findBefore(list, [&](void *) { return at++ == index; });
    return before != nullptr ? before->next->item : nullptr;
}

void *listGetWithRule(list_t *list, const listRule_t *rule) {
    if (list == nullptr || rule == nullptr || rule->compare == nullptr) return nullptr;
    listNode_s *before = findBefore(list, [&](void *item) { return rule->compare(rule->key, item) != 0; });
    return before != nullptr ? before->next->item : nullptr;
}

void *listRemoveWithRule(list_t *list, const listRule_t *rule) {
    if (list == nullptr || rule == nullptr || rule->compare == nullptr) return nullptr;
    listNode_s *before = findBefore(list, [&](void *item) { return rule->compare(rule->key, item) != 0; });
    return before != nullptr ? unlinkAfter(before) : nullptr;
}

int listIterate(list_t *list, listIterator_t function, void *data) {
    if (list == nullptr) return 0;
    int index = 0;
    for (listNode_s *node = list->sentinel->next; node != list->sentinel;) {
        listNode_s *next = node->next;  // the function may look at, not unlink, its node
        if (function != nullptr) function(node, index, data);
        ++index;
        node = next;
    }
    return index;
}

void *listNodeItem(const listNode_t *node) { return node != nullptr ? node->item : nullptr; }

}  // extern "C"
