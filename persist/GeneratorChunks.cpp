// The generator's chunks in the host's channel files.

#include "generator/NatureGenerator.h"

bool Obn_DX8_NatureGenerator::SaveChannel(VelFileSaver& saver) { return Vel_Channel::SaveChannel(saver); }

bool Obn_DX8_NatureGenerator::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    return Vel_Channel::LoadChannel(loader, group);
}
