// Any bytes as the packet a message is appended to, through the commit of
// a packed message as packing makes it: the node's files taken (the packet
// checked, a damaged one set aside), the message's bytes committed.
// Afterwards the packet under the node's name must be sound; a sound one
// must keep every byte before its old terminator and end in the message,
// and a damaged one must be kept aside byte for byte, the mail in a fresh
// packet.
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"
#include "netmail/outbound_names.h"
#include "netmail/pack_journal.h"
#include "netmail/packet_writer.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace {

using namespace postlark;

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = FreshScratch();
  const std::string before(Bytes(data, size));
  const std::string path = dir + "/out/00fa0065.hut";
  std::ofstream(path, std::ios::binary) << before;

  HostFileSystem fs;
  const LocalTime now{2026, 3, 5, 14, 2, 9, 0};
  FixedClock clock(now);
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen(backend);
  NetmailContext ctx(fs, clock, reporter, screen);
  ctx.setup = ScratchSetup(dir);
  ctx.StartDir = dir + "/";
  ctx.MainZone = 2;

  // What the node's first message in the pass finds under the name.
  int64_t sound_size = -1;
  const PacketState state = CheckPacket(fs, path, nullptr, &sound_size);
  Require(state != PacketState::kMissing);

  const FtnAddress target{2, 250, 101, 0};
  const PacketMessage msg{"Joe",  "Ann",  "Hello", {2, 250, 7, 0},
                          target, target, ""};
  const std::string message =
      PackedMessageBytes(ctx.setup, now, 0x01, msg, "Line one\r");
  const std::string header = PacketHeaderBytes(
      PacketOrigin(ctx.setup.Addresses, msg.origin, target), target, now, "");
  {
    CommitBatch batch(ctx);
    const OutboundPaths& paths = batch.Names(target, false, false, false);
    Require(paths.packet == path);
    NodeFiles* node = batch.Node(paths, "netmail 2.msg");
    Require(node != nullptr);
    if (node->packet_size < 0 && node->new_header.empty())
      node->new_header = header;
    MessageCommit commit;
    commit.path = ctx.StartDir + "2.msg";
    commit.node = node;
    commit.packet = PacketBytes{};
    commit.packet->head = message;
    batch.Add(std::move(commit));
    batch.Finish();
  }

  std::string why;
  Require(CheckPacket(fs, path, &why) == PacketState::kSound);
  const std::string after = fs.ReadFile(path);
  const std::string end = message + std::string(2, '\0');
  switch (state) {
    case PacketState::kSound:
      Require(sound_size == static_cast<int64_t>(before.size()));
      Require(after == before.substr(0, before.size() - 2) + end);
      break;
    case PacketState::kDamaged:
      Require(fs.ReadFile(path + ".bad") == before);
      Require(after == header + end);
      break;
    case PacketState::kEmpty:
    case PacketState::kMissing:
      Require(after == header + end);
      break;
  }
  // The commit leaves neither its journal nor the node's busy flag.
  Require(!fs.Exists(ctx.WorkFile(kJournalFile)));
  Require(!fs.Exists(dir + "/out/00fa0065.bsy"));
  return 0;
}
