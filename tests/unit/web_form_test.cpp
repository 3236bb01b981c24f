/*
 * Checks web::ParseMultipart against a table of bodies, and web::ParseForm against one request
 * that is changed step by step. The table fixes which multipart fields survive. Parts with a
 * filename, parts that are not form-data, and a final part cut off before its delimiter are all
 * left out. CRLF or bare LF line ends, a preamble, lowercase header names and backslash-escaped
 * quotes in names are all accepted. The form test fixes where each source of values stands in the
 * lookup order.
 */
#include <gtest/gtest.h>

#include "web/form.hpp"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Multipart, FieldsOfWellAndBadlyFormedBodies) {
  struct Case {
    std::string name, body;
    Fields fields;
  } cases[] = {
      {"crlf, preamble, file part left out",
       "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\ntwo\r\n"
       "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\nFILE\r\n"
       "--b\r\ncontent-disposition: form-data; name=\"c\"\r\n\r\n\r\n--b--\r\n",
       {{"a", "one\r\ntwo"}, {"c", ""}}},
      {"bare line feeds, quoted name with an escape",
       "--b\nContent-Disposition: form-data; name=\"q\\\"x\"\n\nv\n--b--\n", {{"q\"x", "v"}}},
      {"cut off inside a part keeps what was whole",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\nContent-Disposition: form-data; "
       "name=\"b\"\r\n\r\n2",
       {{"a", "1"}}},
      {"no delimiter at all", "name=a", {}},
      {"not form-data", "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--b--", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ParseMultipart(c.body, "b"), c.fields) << c.name;
}

TEST(Form, LookupOrderAndContentTypes) {
  web::Request req;
  req.method = "PUT";
  req.rawQuery = "a=query&b=query&e=";
  // The media type still matches despite its mixed case and the trailing charset parameter.
  req.headers = {{"Content-Type", "Application/X-WWW-Form-URLEncoded; charset=utf-8"}};
  req.body = "a=body&c=x+y%21";
  auto form = web::ParseForm(req);
  EXPECT_EQ(form.Get("a"), "body");
  EXPECT_EQ(form.Get("b"), "query");
  EXPECT_EQ(form.Get("c"), "x y!");
  EXPECT_TRUE(form.Has("e"));
  // All returns every value in lookup order, so the body value comes before the query value.
  EXPECT_EQ(form.All("a"), (std::vector<std::string>{"body", "query"}));

  req.method = "DELETE";  // a URL-encoded body counts only for POST, PUT and PATCH
  EXPECT_EQ(web::ParseForm(req).Get("a"), "query");

  req.method = "POST";
  req.headers = {{"Content-Type", "multipart/form-data; boundary=\"zz\""}};
  req.body = "--zz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nmultipart\r\n--zz\r\nContent-Disposition: "
             "form-data; name=\"d\"\r\n\r\nonly here\r\n--zz--\r\n";
  form = web::ParseForm(req);
  // With a multipart body the query string is looked up first, which is the reverse of the
  // URL-encoded case above. A field found only in the multipart body, like "d", is still returned.
  EXPECT_EQ(form.Get("a"), "query");
  EXPECT_EQ(form.Get("d"), "only here");
  EXPECT_EQ(req.FormValue("d"), "only here");
}

}  // namespace
