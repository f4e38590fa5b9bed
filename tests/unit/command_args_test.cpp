// A byte list the shell receives in one piece (a binary value) reads exactly
// as the same list sent as JSON numbers would: same bytes, same error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/command_args.h"

namespace qv {
namespace {

using nlohmann::json;

TEST(CommandArgs, ABinaryByteListReadsAsTheSameList) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  json as_list = json::array();
  for (auto b : bytes) as_list.push_back(b);

  const auto from_binary = read_byte_list({{"data", json::binary(bytes)}}, "api_upload_avatar", "data");
  const auto from_list = read_byte_list({{"data", as_list}}, "api_upload_avatar", "data");
  ASSERT_TRUE(from_binary.has_value());
  ASSERT_TRUE(from_list.has_value());
  EXPECT_EQ(*from_binary, bytes);
  EXPECT_EQ(*from_list, bytes);
  EXPECT_TRUE(read_byte_list({{"data", json::binary({})}}, "api_upload_avatar", "data")->empty());
}

TEST(CommandArgs, ABinaryWhereTextIsExpectedIsCalledAnArray) {
  const json binary_args = {{"displayName", json::binary({1, 2, 3})}};
  const json list_args = {{"displayName", json::array({1, 2, 3})}};
  const auto from_binary = read_text(binary_args, "api_set_name", "displayName");
  const auto from_list = read_text(list_args, "api_set_name", "displayName");
  ASSERT_FALSE(from_binary.has_value());
  EXPECT_EQ(from_binary.error(), from_list.error());
  EXPECT_EQ(from_list.error(),
            "invalid args `displayName` for command `api_set_name`: type must be string, but is array");
  EXPECT_EQ(read_optional_text(binary_args, "api_connect", "displayName").error(),
            read_optional_text(list_args, "api_connect", "displayName").error());
}

}  // namespace
}  // namespace qv
