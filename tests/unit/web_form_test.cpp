// Form values of a request: URL-encoded body, then query, then multipart fields.
#include <gtest/gtest.h>

#include "web/form.hpp"

namespace web {
namespace {

Request formRequest(std::string method, std::string contentType, std::string body, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.rawQuery = std::move(query);
  r.body = std::move(body);
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

TEST(WebForm, BodyThenQueryThenMultipart) {
  auto urlencoded = ParseForm(formRequest("POST", "Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                                          "a=1&b=x+y&a=&c=%26", "a=q&d=4"));
  EXPECT_EQ(urlencoded.All("a"), (std::vector<std::string>{"1", "", "q"}));
  EXPECT_EQ(urlencoded.Get("b"), "x y");
  EXPECT_EQ(urlencoded.Get("c"), "&");
  EXPECT_EQ(urlencoded.Get("d"), "4");
  EXPECT_TRUE(urlencoded.Has("a"));
  EXPECT_FALSE(urlencoded.Has("zz"));
  EXPECT_EQ(urlencoded.Get("zz"), "");

  const std::string mp =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nm1\r\n"
      "--XyZ\r\ncontent-disposition: form-data; name=\"file\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "file body\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\nline1\r\nline2\r\n--XyZ--\r\n";
  auto multipart = ParseForm(formRequest("POST", "multipart/form-data; boundary=\"XyZ\"", mp, "a=q"));
  EXPECT_EQ(multipart.All("a"), (std::vector<std::string>{"q", "m1"}));
  EXPECT_EQ(multipart.Get("e"), "line1\r\nline2");
  EXPECT_FALSE(multipart.Has("file"));
}

TEST(WebForm, BodiesThatAreNotFormsAreNotRead) {
  // Only the query counts for GET and DELETE, for other content types and for a missing one.
  const Request cases[] = {
      formRequest("GET", "application/x-www-form-urlencoded", "a=body", "a=q"),
      formRequest("DELETE", "application/x-www-form-urlencoded", "a=body", "a=q"),
      formRequest("POST", "application/json", "a=body", "a=q"),
      formRequest("POST", "", "a=body", "a=q"),
      formRequest("POST", "multipart/form-data", "--\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n----", "a=q"),
  };
  for (const auto& r : cases) EXPECT_EQ(ParseForm(r).All("a"), std::vector<std::string>{"q"}) << r.method;
  // A part that never ends is dropped rather than guessed at.
  EXPECT_TRUE(ParseMultipartFields("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated", "b").empty());
  EXPECT_EQ(formRequest("POST", "application/x-www-form-urlencoded", "a=body", "a=q").FormValue("a"), "body");
}

}  // namespace
}  // namespace web
