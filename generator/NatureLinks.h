// The nature generator's eight links and the helpers that read them. Project files save a
// channel's links by number, so these numbers are part of the file format: never renumber them.
// The generator declares the links in this order (generator/Generator.cpp); the plug-in, the
// reference host and the tests name them from here.
#pragma once

#include "ChannelTypeGuids.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "Vel_Channel.h"
#include "Vel_CollisionObject.h"
#include "Vel_EnvelopeChannel.h"
#include "Vel_ValueChannel.h"

enum NatureLink : int {
    kSourceLink = 0,          // "Source Objectdata": the source mesh, then its levels of detail
    kTargetLink = 1,          // "Target Object(s)": the collision objects painted on
    kFadeDistanceLink = 2,    // "Fade distance": a value channel
    kCullDistanceLink = 3,    // "Cull distance": a value channel
    kSlodLink = 4,            // "SLOD levels": an envelope (the link accepts any channel)
    kFadingControlLink = 5,   // "Fading control": an envelope (the link accepts any channel)
    kCullAngleLink = 6,       // "Cull angle": a value channel
    kNoCullDistanceLink = 7,  // "No Cull distance": a value channel
};
constexpr int kNatureLinkCount = 8;

// The source mesh: the first channel at the source link, or null. The host accepts only
// object-data channels there.
inline Obn_DX8_ObjectDataChannel* LinkedSource(Vel_Channel& generator) {
    return static_cast<Obn_DX8_ObjectDataChannel*>(generator.GetChildFromLinkPosition(kSourceLink, 0));
}

// The first value channel at one of the value links, or null. The host accepts only value
// channels at the distance and angle links.
inline Vel_ValueChannel* LinkedValue(Vel_Channel& generator, NatureLink link) {
    return static_cast<Vel_ValueChannel*>(generator.GetChildFromLinkPosition(link, 0));
}

// Target position index, or null for an empty position. The link accepts only collision
// objects.
inline Vel_CollisionObject* LinkedTarget(Vel_Channel& generator, int index) {
    return static_cast<Vel_CollisionObject*>(generator.GetChildFromLinkPosition(kTargetLink, index));
}
inline int LinkedTargetCount(Vel_Channel& generator) { return generator.GetChildLinkPositionCount(kTargetLink); }

// A channel of an envelope link when it is an envelope, else null: those links accept any
// channel, so the kind is checked before the channel is used. LinkedEnvelope: the first channel
// at the link so.
inline Vel_EnvelopeChannel* AsEnvelope(Vel_Channel* channel) {
    if (!channel || channel->GetChannelType().TypeGuid != GUID_EnvelopeChannel) return nullptr;
    return static_cast<Vel_EnvelopeChannel*>(channel);
}
inline Vel_EnvelopeChannel* LinkedEnvelope(Vel_Channel& generator, NatureLink link) {
    return AsEnvelope(generator.GetChildFromLinkPosition(link, 0));
}
