// Publish/subscribe: a small synchronous broadcast hub, usually published as a record's data.
//
// Callbacks run in the publisher's thread while the hub's (non-recursive) mutex is held: a
// callback must not subscribe, unsubscribe or publish on the same hub. Listeners typically
// forward the message to their own thread.
#pragma once

#include "vesk/core/vesk_base.h"

typedef struct VeskPubSub VeskPubSub;
typedef struct VeskPubSubSubscription VeskPubSubSubscription;

typedef void (*VeskPubSubCallback)(void* message, void* context);

// Hubs are never freed.
VeskPubSub* vesk_pubsub_alloc(void);
// Hub and callback required.
VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback, void* context);
// The subscription must belong to the hub (else the system stops); frees it.
void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription);
// Calls every subscriber with the message, the most recently subscribed first.
void vesk_pubsub_publish(VeskPubSub* pubsub, void* message);
