/*
 * Sends an image to the cloud moderation service's image check and turns its JSON answer into a
 * score and a report. The image goes either as an address in the query string or as form-encoded
 * data in the body. ModerateImage picks the form by looking for "http" in the reference, while
 * ModerateImageData always sends data. Both go through CheckImage, which logs the decoded answer
 * and hands it to ScoreImageAnswer. ScoreImageAnswer reads "conclusion" and, for the two flagged
 * conclusions, reports the first finding's message and probability through FormatPercent.
 */
#include "moderation/image_moderation.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/console.h"
#include "http/url_encoding.h"
#include "http/web_request_object.h"
#include "json/json_document.h"
#include "moderation/moderation_service.h"
#include "util/form_fields.h"
#include "util/unicode.h"

namespace guild {
namespace {

// The leading decimal number of a text; 0 when there is none.
double LeadingNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // from_chars reads only the leading number and ignores what follows, so "0.98 high" gives 0.98;
  // no number, or inf or nan, gives 0.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && std::isfinite(value) ? value : 0;
}

}  // namespace

std::string FormatPercent(double probability) {
  // Rounds to two decimals of a percent: 0.123456 becomes 1234.56, rounds to 1235, then 12.35.
  double percent = std::round(probability * 100 * 100) / 100;
  // A tiny negative probability rounds to -0, which compares equal to 0 and is replaced by +0.
  if (percent == 0) percent = 0;  // no "-0"
  char buffer[64];
  // %g drops trailing zeros, so 0.5 prints as "50", not "50.000000".
  std::snprintf(buffer, sizeof buffer, "%.13g", percent);
  return buffer;
}

double ScoreImageAnswer(std::string_view answer, std::string& report) {
  JsonDocument document;
  document.Parse(answer, /*decodeUnicode=*/true);
  const std::string conclusion = document.GetText("conclusion");
  if (conclusion == "合规") {
    report = "图片审核:" + conclusion + "\r\n";
    return 0.0;
  }
  const bool suspect = conclusion == "疑似";
  // Unknown or missing conclusions score 0 and leave `report` untouched.
  if (!suspect && conclusion != "不合规") return 0.0;
  report = "图片审核:" + document.GetText("data[0].msg") +
           "\r\n确认率:" + FormatPercent(LeadingNumber(document.GetText("data[0].probability"))) +
           "%\r\n";
  return suspect ? 0.5 : 0.9;
}

namespace {

enum class ImageForm { kUrl, kData };

double CheckImage(std::string_view reference, ImageForm form, const ModerationService& service,
                  std::string& report) {
  // With no token, nothing is sent and `report` keeps its old value.
  if (service.token.empty()) return 0.0;
  FormFields headers;
  headers.Add("Content-Type", "application/x-www-form-urlencoded");
  WebRequestObjectOptions request{
      .url = service.base +
             "/rest/2.0/solution/v1/img_censor/v2/user_defined?access_token=" + service.token,
      .method = HttpMethod::kPost,
      .extraHeaders = headers.ToHeaders(),
      .tls = service.tls};
  if (form == ImageForm::kUrl) {
    request.url += "&imgUrl=" + UrlEncode(reference);
  } else {
    request.body = "image=" + UrlEncodePrintable(reference);
  }
  const WebRequestObjectResult result = WebRequestObject(request);
  const std::string answer = Utf8ToLocal(result.bytes.c_str());
  LogLine("图片审核:" + answer);
  return ScoreImageAnswer(answer, report);
}

}  // namespace

double ModerateImage(std::string_view reference, const ModerationService& service,
                     std::string& report) {
  // "http" anywhere in the text counts, not only as a prefix.
  const bool url = reference.find("http") != std::string_view::npos;
  return CheckImage(reference, url ? ImageForm::kUrl : ImageForm::kData, service, report);
}

double ModerateImageData(std::string_view base64, const ModerationService& service,
                         std::string& report) {
  return CheckImage(base64, ImageForm::kData, service, report);
}

}  // namespace guild
