// An update while another program holds the dictionary: the write is tried
// again whole a few times; when it stays busy nothing is written and the
// edit stays, so that "U" can be tried again once the dictionary is free.
#include "editor_fixture.h"
#include "engine/sqlite/engine.h"
#include "peer_process.h"

namespace qw::testing {
namespace {

class EditorBusyTest : public EditorTest {
 protected:
  EditorBusyTest() { engine::Engine::Process()->SetBusyTimeout(50); }
  ~EditorBusyTest() override { engine::Engine::Process()->SetBusyTimeout(engine::kDefaultBusyTimeoutMs); }
};

TEST_F(EditorBusyTest, BusyDictionaryWritesNothingAndKeepsTheEdit) {
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("open 0 " + work.dir().File("FIELD.DDF") + " 0"), "0");
  ASSERT_EQ(peer.Ask("begin"), "0");
  // Reading inside its transaction, the peer holds FIELD.DDF's write lock.
  ASSERT_EQ(peer.Ask("get 13 0 0 0000").substr(0, 2), "0 ");
  const std::string before = ReadBytes("FIELD.DDF");

  // The peer lets go once the editor has said the dictionary is in use.
  bool holding = true;
  keys.OnWait([&] {
    RecordBox();
    if (holding && !boxes.empty() && boxes.back().find("IN USE") != std::string::npos) {
      EXPECT_EQ(peer.Ask("abort"), "0");
      holding = false;
    }
  });
  Keys({kDown, kEnterKey,  // X$Field
        kEnd, kUp, kDel, "U", "y"});
  // After the tries and the message (keys typed meanwhile are dropped).
  keys.TypeAfter(5000, "U");
  Keys({"y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, std::vector<std::string>{"DICTIONARY IN USE - NOTHING WRITTEN, PLEASE TRY AGAIN"});
  EXPECT_NE(ReadBytes("FIELD.DDF"), before) << "the second U wrote the edit, kept since the first";
  EXPECT_EQ(Fields().size(), 16u);
  EXPECT_EQ(Fields()[11].name, "Xi$File") << "the line deleted before the first U is gone";
}

}  // namespace
}  // namespace qw::testing
