// Intrusive doubly linked list with a sentinel head.
//
// The head links to itself when the list is empty. A node that is not in any list has both
// links null, so membership is a single test and an unlinked node can be told from a linked one.
#pragma once

#include <stddef.h>

typedef struct VeskListNode {
    struct VeskListNode* prev;
    struct VeskListNode* next;
} VeskListNode;

// The structure that embeds `member` at `node`.
#define VESK_LIST_ENTRY(node, type, member) ((type*)((char*)(node) - offsetof(type, member)))

static inline void vesk_list_init(VeskListNode* head) {
    head->prev = head;
    head->next = head;
}

static inline bool vesk_list_empty(const VeskListNode* head) {
    return head->next == head;
}

static inline bool vesk_list_is_linked(const VeskListNode* node) {
    return node->prev != NULL || node->next != NULL;
}

static inline void vesk_list_insert_after(VeskListNode* position, VeskListNode* node) {
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}

static inline void vesk_list_push_back(VeskListNode* head, VeskListNode* node) {
    vesk_list_insert_after(head->prev, node);
}

static inline void vesk_list_remove(VeskListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = NULL;
    node->next = NULL;
}

// The first node, or null for an empty list.
static inline VeskListNode* vesk_list_front(const VeskListNode* head) {
    return vesk_list_empty(head) ? NULL : head->next;
}

// Unlinks and returns the first node, or null for an empty list.
static inline VeskListNode* vesk_list_pop_front(VeskListNode* head) {
    VeskListNode* node = vesk_list_front(head);
    if(node) {
        vesk_list_remove(node);
    }
    return node;
}
