/*
 * Tests curl::SetOpt on a real easy handle. Values of the kind each option takes are passed to
 * libcurl, and values of the wrong kind are refused before libcurl is called. Each refusal is
 * written once to the OptionLog sink, naming the handle and the option text as the caller wrote
 * them.
 */
#include "common/curl/set_opt.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/curl/curl_handles.h"
#include "common/curl/global_init.h"

namespace {

// A write callback with the signature CURLOPT_WRITEFUNCTION takes; it claims every byte, so a
// transfer would not stop on it.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

class SetOptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Global initialisation comes before the first easy handle is made.
    curl::CurlGlobalInit();
    easy_.reset(curl_easy_init());
    ASSERT_TRUE(easy_);
    // handle_name is the first argument shown in each logged call text.
    log_.handle_name = "curl_";
    log_.sink = [this](const std::string& text) { texts_.push_back(text); };
  }

  curl::Easy easy_;
  curl::OptionLog log_;
  std::vector<std::string> texts_;
};

TEST_F(SetOptTest, AcceptsTheValueKindOfEachOption) {
  int data = 0;
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_VERBOSE, 0L, log_, "long"), CURLE_OK);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{4096}, log_, "off"),
            CURLE_OK);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_URL, "http://127.0.0.1/", log_, "text"), CURLE_OK);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_WRITEDATA, static_cast<void*>(&data), log_, "data"),
            CURLE_OK);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_WRITEFUNCTION, &DropBody, log_, "callback"),
            CURLE_OK);
  // nullptr counts as a callback value and is accepted.
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_WRITEFUNCTION, nullptr, log_, "no callback"),
            CURLE_OK);
  EXPECT_TRUE(texts_.empty());
}

TEST_F(SetOptTest, RefusesAValueOfTheWrongKindWithoutCallingTheLibrary) {
  int data = 0;
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_URL, 1L, log_, "CURLOPT_URL, 1L"),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_VERBOSE, "1", log_, "CURLOPT_VERBOSE, \"1\""),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_WRITEFUNCTION, static_cast<void*>(&data), log_,
                         "CURLOPT_WRITEFUNCTION, &data"),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(
      curl::SetOpt(easy_.get(), CURLOPT_WRITEDATA, &DropBody, log_, "CURLOPT_WRITEDATA, DropBody"),
      CURLE_BAD_FUNCTION_ARGUMENT);
  // 43 is the value of CURLE_BAD_FUNCTION_ARGUMENT; each text ends with a line break, and the
  // option text is used as given.
  EXPECT_EQ(texts_,
            (std::vector<std::string>{
                "curl_easy_setopt(curl_, CURLOPT_URL, 1L) failed, return: 43.\n",
                "curl_easy_setopt(curl_, CURLOPT_VERBOSE, \"1\") failed, return: 43.\n",
                "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &data) failed, return: 43.\n",
                "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, DropBody) failed, return: 43.\n",
            }));
}

TEST_F(SetOptTest, TellsTheLibrarysRefusalWithTheHandleAndOptionAsWritten) {
  // -2 is a value of the right kind, so it reaches libcurl, and libcurl's own refusal code is the
  // one logged.
  const CURLcode code =
      curl::SetOpt(easy_.get(), CURLOPT_MAXREDIRS, -2L, log_, "CURLOPT_MAXREDIRS, -2L");
  ASSERT_NE(code, CURLE_OK);
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0], "curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, -2L) failed, return: " +
                           std::to_string(static_cast<long>(code)) + ".\n");
}

TEST_F(SetOptTest, UnloggedFormAndEmptySinkOnlyReturnTheRefusal) {
  // Nothing reaches texts_, since neither call uses log_.
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_URL, 1L), CURLE_BAD_FUNCTION_ARGUMENT);
  const curl::OptionLog silent;
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_URL, 1L, silent, "CURLOPT_URL, 1L"),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_TRUE(texts_.empty());
}

TEST_F(SetOptTest, ASinkThatThrowsLosesOnlyTheText) {
  curl::OptionLog throwing;
  throwing.sink = [](const std::string&) { throw std::runtime_error("sink down"); };
  // The sink's exception is caught inside SetOpt; the caller still gets the refusal code.
  EXPECT_EQ(curl::SetOpt(easy_.get(), CURLOPT_URL, 1L, throwing, "CURLOPT_URL, 1L"),
            CURLE_BAD_FUNCTION_ARGUMENT);
}

}  // namespace
