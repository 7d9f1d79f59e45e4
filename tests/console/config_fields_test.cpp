// The editor's shared rules: the number exchange, key names, generated
// key names and the sorted lists.
#include <memory>

#include "console/config_fields.h"
#include "runtime/reg_key.h"
#include "tests/console/editor_fixture.h"

namespace {

TEST(ConfigNumbers, ExchangeAcceptsIntegersOnlyWithTheClassLibraryTexts) {
  struct Case {
    // A std::string, because one case is "4" followed by a NUL: a plain C string would end at the
    // 4 and pass as a valid number. The upper limit is tested on both sides, 2147483647 accepted
    // and 2147483648 refused.
    std::string text;
    std::optional<int> value;
  } cases[] = {
      {"42", 42},          {"  -7 ", -7},       {"+3", 3},           {"", std::nullopt},
      {"7pm", std::nullopt}, {"1.5", std::nullopt}, {"-", std::nullopt}, {"2147483647", 2147483647},
      {"2147483648", std::nullopt}, {"-2147483648", -2147483647 - 1}, {"99999999999999999999", std::nullopt},
      {std::string(10000, '9'), std::nullopt}, {"1\t2", std::nullopt}, {std::string("4\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(config::ParseInteger(c.text, &message), c.value) << c.text.substr(0, 30);
    EXPECT_EQ(message, c.value ? "" : "Please enter an integer.") << c.text.substr(0, 30);
  }
  std::string message;
  // A number is parsed before it is compared, so 1000000 against 0 to 999999 gets the message with
  // the limits, while "x" gets the plain one. The upper limit is itself accepted, as 65535 shows.
  EXPECT_EQ(config::ParseIntegerInRange("1000000", 0, 999999, &message), std::nullopt);
  EXPECT_EQ(message, "Please enter an integer between 0 and 999999.");
  EXPECT_EQ(config::ParseIntegerInRange("x", 0, 9, &message), std::nullopt);
  EXPECT_EQ(message, "Please enter an integer.");
  EXPECT_EQ(config::ParseIntegerInRange("65535", 0, 65535, &message), 65535);
}

TEST(ConfigNumbers, LeadingNumberActsAsTheLibraryConversion) {
  EXPECT_EQ(config::LeadingNumber("6667-6670,7000"), 6667);
  EXPECT_EQ(config::LeadingNumber("  7pm"), 7);
  EXPECT_EQ(config::LeadingNumber("-5"), -5);
  EXPECT_EQ(config::LeadingNumber("irc"), 0);
  EXPECT_EQ(config::LeadingNumber(""), 0);
  EXPECT_GT(config::LeadingNumber(std::string(10000, '9')), 0);  // saturates, no overflow
}

TEST(ConfigKeyNames, EntryNamesThatCannotNameOneKeyAreRefused) {
  const struct {
    std::string name;
    // Null for a name that is accepted; the message must then be empty. The second argument of
    // IsUsableKeyName is the caller's wording, which opens each refusal.
    const char* refusal;
  } cases[] = {
      {"Class1", nullptr},
      {"*@*.example.com", nullptr},
      {"", "The class name may not be empty"},
      {"a\\b", "The class name may not contain \"\\\""},
      {"..", "The class name may not be \".\" or \"..\""},
      {"a\r\nb", "The class name may not contain control characters"},
      {std::string(256, 'x'), "The class name may not be longer than 255 characters"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(config::IsUsableKeyName(c.name, "The class name", &message), c.refusal == nullptr);
    EXPECT_EQ(message, c.refusal ? c.refusal : "");
  }
}

TEST(ConfigSortedList, CaseInsensitiveOrderAndTheSelectionAfterADelete) {
  config::SortedList list;
  for (const char* line : {"beta", "Zeta", "alpha", "Gamma"}) list.Add(line);
  EXPECT_EQ(list.lines(), (std::vector<std::string>{"alpha", "beta", "Gamma", "Zeta"}));
  EXPECT_EQ(list.Find("gamma"), -1);
  EXPECT_EQ(list.Find("gamma", true), 2);
  EXPECT_EQ(list.FindPrefix("ZE"), 3);

  // beta moves from index 1 to 2 when Aardvark goes in at the front, and the selection moves with
  // it. Removing it brings Gamma to index 2. Removing the last line leaves no line at that index,
  // so the one before is selected.
  list.Select(1);
  list.Add("Aardvark");  // the selection stays on its line
  EXPECT_EQ(list.SelectedText(), "beta");
  EXPECT_EQ(list.RemoveSelected(), "beta");
  EXPECT_EQ(list.SelectedText(), "Gamma");  // the line now at the index
  list.Select(list.Count() - 1);
  EXPECT_EQ(list.RemoveSelected(), "Zeta");
  EXPECT_EQ(list.SelectedText(), "Gamma");  // the one before
  while (list.Count() > 0) {
    list.Select(0);
    list.RemoveSelected();
  }
  EXPECT_FALSE(list.HasSelection());
  EXPECT_EQ(list.RemoveSelected(), "");
}

class ConfigUniqueKeys : public EditorTest {};

TEST_F(ConfigUniqueKeys, GeneratedNamesNeverOverwriteAnExistingKey) {
  std::unique_ptr<RegKey> list(OpenConfigKey("ChatSecurity\\ChatRwords"));
  ASSERT_TRUE(list->Create(false));
  ASSERT_TRUE(registry.SetString(Root("ChatSecurity\\ChatRwords\\RW100"), "ChatUid", "kept"));
  // RW100 is taken, so the count goes on to RW101. The key is created by the call and not just
  // named, which is why the same arguments then give RW102.
  EXPECT_EQ(config::CreateUniqueKey(*list, "RW", 100), "RW101");
  EXPECT_EQ(config::CreateUniqueKey(*list, "RW", 100), "RW102");
  EXPECT_EQ(registry.GetString(Root("ChatSecurity\\ChatRwords\\RW100"), "ChatUid"), "kept");
  // Here the name is the prefix and both numbers written one after the other, 100 and 5 giving
  // RN1005; the second call, RN1006, shows the last number counting up.
  EXPECT_EQ(config::CreateUniqueKey2(*list, "RN", 100, 5), "RN1005");
  EXPECT_EQ(config::CreateUniqueKey2(*list, "RN", 100, 5), "RN1006");
}

}  // namespace
