// Vel_Channel. Everything the channel keeps lives in one heap block that the channel points to;
// the object itself holds that pointer, a mark and a guard pattern, both checked on every call.

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChannelAccess.h"

using strict_internal::Fail;
using strict_internal::RequireHostThread;

namespace {
constexpr uint64_t kChannelMark = 0x5354524348414E31ull;
// The destructor leaves this value behind; since it differs from kChannelMark, storage that still
// holds it no longer passes the mark test in Enter.
constexpr uint64_t kDestroyedMark = 0xDEADC4A77E1DEADull;
constexpr unsigned char kGuardByte = 0xA5;
// SaveChannel and LoadChannel must agree on this tag, or a saved name is passed over on load.
constexpr char kNameTag[] = "SCNM";
// The name chunk's payload: a fixed record, since a loader does not tell a payload's size.
constexpr size_t kNameRecordSize = 80;

// Every stamp a channel takes is new; they start far from zero so that no caller mistakes a
// stamp for a count.
uint32_t NewStamp() {
    // Unlocked, so callers must be on the host thread; each does its thread check before coming
    // here. The first stamp returned is 0x7A3F9E38, and because the step is odd, the counter runs
    // through all 32-bit values before one repeats.
    static uint32_t next = 0x7A3F0001u;
    next += 0x9E37u;
    return next;
}

// A GUID whose bytes are all 0x11 is the wildcard: a link declared with it takes a child of any
// type in Attach.
bool IsAnyType(const GUID& type) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&type);
    for (size_t i = 0; i < sizeof type; ++i)
        if (bytes[i] != 0x11) return false;
    return true;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

// The child pointers are not owned: nothing here deletes a child, and copying a State copies the
// pointers, so both channels then list the same children. The vectors links and children keep
// equal lengths, which lets Attach test an index against links and use it on children.
struct Vel_Channel::State {
    std::string name;
    ChannelType type;
    uint32_t stamp = NewStamp();
    int creationCount = 0;
    std::vector<std::optional<ChildCreation>> links;
    std::vector<std::vector<Vel_Channel*>> children;
    Vel_ChannelGroup* group = nullptr;
    int interfaceType = 0;
    std::vector<std::pair<std::string, std::string>> metaData;
    std::string renderCountName;

    // Null means the link has no slot; a link with a slot but no children gives an empty vector.
    // The pointer lasts only until children is resized or assigned.
    const std::vector<Vel_Channel*>* ChildrenAt(int link) const {
        return link >= 0 && link < static_cast<int>(children.size()) ? &children[static_cast<size_t>(link)] : nullptr;
    }
};

namespace {
bool GuardIntact(const unsigned char* guard, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (guard[i] != kGuardByte) return false;
    return true;
}
}  // namespace

// The channel's state, once the calling thread, the channel's mark and its guard are checked.
template <class Channel>
auto& StrictChannelAccess::Enter(const char* entryPoint, Channel& channel) {
    // The thread is checked before the channel is read, and the mark before m_state is followed.
    RequireHostThread(entryPoint);
    if (channel.m_mark != kChannelMark || !channel.m_state) Fail(entryPoint, "not a live channel of this framework");
    if (!GuardIntact(channel.m_guard, sizeof channel.m_guard))
        Fail(entryPoint, "the channel's storage was overwritten outside the framework");
    // Constness of the channel does not reach through the pointer, so a const channel also yields
    // a modifiable State; callers that only read bind it to a const reference.
    return *channel.m_state;
}

// Must run before the first Enter on a new channel, since Enter compares the guard bytes that are
// written here.
void StrictChannelAccess::Initialise(Vel_Channel& channel) {
    std::memset(channel.m_foreignTypeRecord, 0, sizeof channel.m_foreignTypeRecord);
    std::memset(channel.m_guard, kGuardByte, sizeof channel.m_guard);
}

#define ENTER(name) StrictChannelAccess::Enter(name, *this)

Vel_Channel::Vel_Channel() : m_pChannelHost(nullptr), m_state(nullptr), m_mark(kChannelMark) {
    // ENTER cannot be used yet: it demands a state, and m_state stays null until the last line of
    // this constructor.
    RequireHostThread("Vel_Channel::Vel_Channel");
    StrictChannelAccess::Initialise(*this);
    m_state = new State();
}

Vel_Channel::Vel_Channel(const Vel_Channel& other)
    : m_pChannelHost(other.m_pChannelHost), m_state(nullptr), m_mark(kChannelMark) {
    const State& source = StrictChannelAccess::Enter("Vel_Channel::Vel_Channel(const Vel_Channel&)", other);
    StrictChannelAccess::Initialise(*this);
    m_state = new State(source);
    // The copied State brought the source's stamp along; a new one keeps the two channels
    // distinguishable by stamp.
    m_state->stamp = NewStamp();
}

Vel_Channel& Vel_Channel::operator=(const Vel_Channel& other) {
    State& own = ENTER("Vel_Channel::operator=");
    const State& source = StrictChannelAccess::Enter("Vel_Channel::operator=", other);
    // Self-assignment leaves even the stamp as it was. Both channels have been checked by now,
    // before anything is changed.
    if (this == &other) return *this;
    m_pChannelHost = other.m_pChannelHost;
    own = source;
    own.stamp = NewStamp();
    return *this;
}

Vel_Channel::~Vel_Channel() {
    // The check comes before the delete, so a channel with a wrong mark or a damaged guard is
    // reported before its state is released.
    ENTER("Vel_Channel::~Vel_Channel");
    delete m_state;
    m_state = nullptr;
    m_mark = kDestroyedMark;
}

void Vel_Channel::CallChannel() { ENTER("Vel_Channel::CallChannel"); }
void Vel_Channel::OneTimeInitialize() { ENTER("Vel_Channel::OneTimeInitialize"); }
bool Vel_Channel::DoEvent(int, void*) {
    ENTER("Vel_Channel::DoEvent");
    return false;
}
ChannelType Vel_Channel::GetChannelType() { return ENTER("Vel_Channel::GetChannelType").type; }

bool Vel_Channel::SaveChannel(VelFileSaver& saver) {
    const State& own = ENTER("Vel_Channel::SaveChannel");
    char record[kNameRecordSize] = {};
    // Copies at most 79 characters, so the zeroed last byte always ends the string: a name of 100
    // characters is saved as its first 79. The zero fill also gives the unused tail a defined
    // content in the file.
    std::strncpy(record, own.name.c_str(), sizeof record - 1);
    saver.SaveTag(kNameTag);
    saver.SaveBlockSize(sizeof record);
    saver.SaveDataToFile(record, sizeof record);
    return true;
}

bool Vel_Channel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    State& own = ENTER("Vel_Channel::LoadChannel");
    // Set before anything is read, so the group is stored even when the name fails to load.
    own.group = group;
    // A missing name chunk counts as success, and the channel keeps the name it had.
    if (!loader.GetInfoIfTag(kNameTag)) return true;
    char record[kNameRecordSize] = {};
    if (!loader.CopyTagDataToPointer(record)) return false;
    // The payload need not contain a terminator, and the assignment below reads up to one.
    record[sizeof record - 1] = '\0';
    own.name = record;
    return true;
}

void Vel_Channel::SetChannelInterfaceType(int interfaceType) {
    ENTER("Vel_Channel::SetChannelInterfaceType").interfaceType = interfaceType;
}
Vel_Channel* Vel_Channel::GetChannelFromChannel(const GUID&, int) {
    ENTER("Vel_Channel::GetChannelFromChannel");
    return nullptr;
}
uint32_t Vel_Channel::GetTimeStamp() { return ENTER("Vel_Channel::GetTimeStamp").stamp; }
// The setters in this class do not renew the stamp themselves; apart from this call, only
// construction, copying and assignment do.
void Vel_Channel::SetTimeStamp() { ENTER("Vel_Channel::SetTimeStamp").stamp = NewStamp(); }
void Vel_Channel::DoDependencyInit() { ENTER("Vel_Channel::DoDependencyInit"); }
void Vel_Channel::CheckIndexNrRemoval(int) { ENTER("Vel_Channel::CheckIndexNrRemoval"); }
Vel_Channel* Vel_Channel::GetInternalChild(int) {
    ENTER("Vel_Channel::GetInternalChild");
    return nullptr;
}
void Vel_Channel::CheckPublicChannelInstanceRemoval(Vel_Channel*) {
    ENTER("Vel_Channel::CheckPublicChannelInstanceRemoval");
}
void Vel_Channel::AddMetaData(const char* key, const char* value) {
    State& own = ENTER("Vel_Channel::AddMetaData");
    // Pairs are appended without a search, so a repeated key gives a second entry and does not
    // replace the first.
    own.metaData.emplace_back(key ? key : "", value ? value : "");
}
void Vel_Channel::SetChannelGroup(Vel_ChannelGroup* group) { ENTER("Vel_Channel::SetChannelGroup").group = group; }
void* Vel_Channel::GetFeedbackClass() {
    ENTER("Vel_Channel::GetFeedbackClass");
    return nullptr;
}
void Vel_Channel::SetContextRenderCountName(const char* name) {
    ENTER("Vel_Channel::SetContextRenderCountName").renderCountName = name ? name : "";
}
const char* Vel_Channel::GetContextRenderCountName() {
    // The pointer goes into the channel's own string and is good only until that name is set again
    // or the channel is assigned to or destroyed.
    return ENTER("Vel_Channel::GetContextRenderCountName").renderCountName.c_str();
}

void Vel_Channel::SetChannelName(const char* name) { ENTER("Vel_Channel::SetChannelName").name = name ? name : ""; }

void Vel_Channel::SetChildCreationCount(int count) {
    ENTER("Vel_Channel::SetChildCreationCount").creationCount = count;
}

void Vel_Channel::SetChildCreateType(ChildCreation creation, int link) {
    State& own = ENTER("Vel_Channel::SetChildCreateType");
    if (link < 0) return;
    const auto index = static_cast<size_t>(link);
    // Declaring link 3 on a fresh channel makes four slots, of which 0 to 2 stay undeclared and
    // refuse children. Both vectors must grow together.
    if (own.links.size() <= index) own.links.resize(index + 1);
    if (own.children.size() <= index) own.children.resize(index + 1);
    // Declaring a link again replaces its declaration but keeps the children already attached,
    // without testing them against the new type.
    own.links[index] = creation;
}

Vel_Channel* Vel_Channel::GetChild(int index) {
    ENTER("Vel_Channel::GetChild");
    return GetChildFromLinkPosition(0, index);
}

int Vel_Channel::GetChildLinkPositionCount(int link) {
    const auto* at = ENTER("Vel_Channel::GetChildLinkPositionCount").ChildrenAt(link);
    return at ? static_cast<int>(at->size()) : 0;
}

Vel_Channel* Vel_Channel::GetChildFromLinkPosition(int link, int index) {
    const auto* at = ENTER("Vel_Channel::GetChildFromLinkPosition").ChildrenAt(link);
    if (!at || index < 0 || index >= static_cast<int>(at->size())) return nullptr;
    return (*at)[static_cast<size_t>(index)];
}

// Counts over all links, so a child attached twice counts twice. Asking a child for its type runs
// that child's own entry checks, so attached children must still be alive.
int Vel_Channel::GetChildTypeCount(GUID type) {
    const State& own = ENTER("Vel_Channel::GetChildTypeCount");
    int count = 0;
    for (const auto& link : own.children)
        for (Vel_Channel* child : link)
            if (SameGuid(child->GetChannelType().TypeGuid, type)) ++count;
    return count;
}

Vel_Channel* Vel_Channel::GetChildFromLinkGuid(GUID type, int index) {
    const State& own = ENTER("Vel_Channel::GetChildFromLinkGuid");
    if (index < 0) return nullptr;
    // Matches are numbered by link, then by order of attachment. The decrement runs only on a
    // match: with types A, B, A and index 1, the first A lowers index to 0, B leaves it alone, and
    // the second A is returned.
    for (const auto& link : own.children)
        for (Vel_Channel* child : link)
            if (SameGuid(child->GetChannelType().TypeGuid, type) && index-- == 0) return child;
    return nullptr;
}

void StrictChannelAccess::SetType(Vel_Channel& channel, const ChannelType& type) {
    Enter("strict_host::SetTypeRecord", channel).type = type;
}

// Appends the child only if the link was declared and its declaration accepts the child's type;
// otherwise returns false and changes nothing. The parent does not take ownership, and the same
// child may be attached repeatedly.
bool StrictChannelAccess::Attach(Vel_Channel& parent, int link, Vel_Channel* child) {
    auto& own = Enter("strict_host::AttachChild", parent);
    if (!child || child == &parent || link < 0 || link >= static_cast<int>(own.links.size())) return false;
    const std::optional<ChildCreation>& declaration = own.links[static_cast<size_t>(link)];
    if (!declaration) return false;
    const GUID accepted = declaration->Type.TypeGuid;
    if (!IsAnyType(accepted) && !SameGuid(accepted, child->GetChannelType().TypeGuid)) return false;
    own.children[static_cast<size_t>(link)].push_back(child);
    return true;
}

const char* StrictChannelAccess::Name(const Vel_Channel& channel) {
    return Enter("strict_host::ChannelName", channel).name.c_str();
}

int StrictChannelAccess::CreationCount(const Vel_Channel& channel) {
    return Enter("strict_host::CreationCount", channel).creationCount;
}

int StrictChannelAccess::DeclaredLinkCount(const Vel_Channel& channel) {
    int count = 0;
    // Slots that exist only because a higher link was declared are skipped: with link 3 alone
    // declared, the result is 1, not 4.
    for (const auto& link : Enter("strict_host::DeclaredLinkCount", channel).links)
        if (link) ++count;
    return count;
}

const ChildCreation* StrictChannelAccess::Declaration(const Vel_Channel& channel, int link) {
    const auto& links = Enter("strict_host::LinkDeclaration", channel).links;
    if (link < 0 || link >= static_cast<int>(links.size()) || !links[static_cast<size_t>(link)]) return nullptr;
    // Points into the links vector, so a later SetChildCreateType that enlarges it can leave this
    // pointer dangling.
    return &*links[static_cast<size_t>(link)];
}
