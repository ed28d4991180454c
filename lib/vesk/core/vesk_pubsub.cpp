/*
 * Keeps a singly linked list of callbacks and runs them in turn for each published message.
 * Subscribe, unsubscribe and publish all work on the list under the hub's one mutex, so the list
 * cannot change during a walk. The subscription returned to the caller is the list node itself and
 * stays valid until it is unsubscribed.
 */
#include "vesk/core/vesk_pubsub.h"

#include <stdlib.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_mutex.h"

struct VeskPubSubSubscription {
    VeskPubSubCallback callback;
    void* callback_context;
    VeskPubSubSubscription* next;
};

struct VeskPubSub {
    VeskPubSubSubscription* items;  // newest first
    VeskMutex* mutex;
};

static void vesk_pubsub_lock(VeskPubSub* pubsub) {
    // The lock is taken inside the check, so the expression must be evaluated in every build. In
    // an interrupt the acquire returns ErrorISR and the check fails.
    vesk_check(vesk_mutex_acquire(pubsub->mutex, VeskWaitForever) == VeskStatusOk);
}

static void vesk_pubsub_unlock(VeskPubSub* pubsub) {
    vesk_check(vesk_mutex_release(pubsub->mutex) == VeskStatusOk);
}

VeskPubSub* vesk_pubsub_alloc(void) {
    VeskPubSub* pubsub = (VeskPubSub*)malloc(sizeof(VeskPubSub));
    pubsub->items = NULL;
    pubsub->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return pubsub;
}

VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback, void* context) {
    vesk_check(pubsub != NULL);
    vesk_check(callback != NULL);
    VeskPubSubSubscription* subscription = (VeskPubSubSubscription*)malloc(sizeof(VeskPubSubSubscription));
    subscription->callback = callback;
    subscription->callback_context = context;
    vesk_pubsub_lock(pubsub);
    // Prepending needs no walk: subscribing A and then B gives the list B, A.
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    vesk_pubsub_unlock(pubsub);
    return subscription;
}

void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription) {
    vesk_check(pubsub != NULL);
    vesk_check(subscription != NULL);
    vesk_pubsub_lock(pubsub);
    // `link` points at the pointer that leads to the node, either `items` or a predecessor's
    // `next`, so removing the first node needs no special case.
    VeskPubSubSubscription** link = &pubsub->items;
    while(*link && *link != subscription) link = &(*link)->next;
    vesk_check(*link != NULL);
    *link = subscription->next;
    vesk_pubsub_unlock(pubsub);
    free(subscription);
}

void vesk_pubsub_publish(VeskPubSub* pubsub, void* message) {
    vesk_check(pubsub != NULL);
    vesk_pubsub_lock(pubsub);
    for(VeskPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    vesk_pubsub_unlock(pubsub);
}
