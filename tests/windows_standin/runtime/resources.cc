#include "resources.h"

#include <shlwapi.h>

#include <cstring>

#include "wire.h"

namespace standin {
namespace {

bool same_name(const std::wstring& a, const wchar_t* b) { return b && _wcsicmp(a.c_str(), b) == 0; }

std::wstring trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

HeaderList matching(const HeaderList& headers, LPCWSTR name) {
  HeaderList out;
  for (const auto& h : headers)
    if (same_name(h.first, name)) out.push_back(h);
  return out;
}

HRESULT iterator_over(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (!out) return E_POINTER;
  *out = new HeaderIterator(std::move(headers));
  return S_OK;
}

HRESULT header_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (!name || !value) return E_POINTER;
  // Repeated headers read as one, comma-separated, as a browser folds them.
  std::wstring joined;
  bool found = false;
  for (const auto& h : headers) {
    if (!same_name(h.first, name)) continue;
    if (found) joined += L", ";
    joined += h.second;
    found = true;
  }
  if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return hand_out(joined, value);
}

}  // namespace

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

HeaderList parse_header_lines(const std::wstring& text) {
  HeaderList out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    const auto colon = line.find(L':');
    if (colon != std::wstring::npos && colon > 0)
      out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    start = end + 1;
  }
  return out;
}

std::string header_lines(const HeaderList& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += narrow(name.c_str()) + ": " + narrow(value.c_str());
  }
  return out;
}

bool wildcard_match(const std::wstring& pattern, const std::wstring& text) {
  // Greedy with one back-track point: linear enough for addresses.
  std::size_t p = 0, t = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (!name || !value) return E_POINTER;
  if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  if (HRESULT hr = hand_out(headers_[at_].first, name); FAILED(hr)) return hr;
  return hand_out(headers_[at_].second, value);
}

HRESULT HeaderIterator::MoveNext(BOOL* has_next) {
  if (!has_next) return E_POINTER;
  if (at_ < headers_.size()) ++at_;
  *has_next = at_ < headers_.size();
  return S_OK;
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return header_value(headers_, name, value); }

HRESULT RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (!name) return E_POINTER;
  return iterator_over(matching(headers_, name), out);
}

HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* contains) {
  if (!name) return E_POINTER;
  return hand_out_bool(!matching(headers_, name).empty(), contains);
}

HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  if (!name || !value) return E_POINTER;
  RemoveHeader(name);
  headers_.emplace_back(name, value);
  return S_OK;
}

HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  if (!name) return E_POINTER;
  std::erase_if(headers_, [name](const auto& h) { return same_name(h.first, name); });
  return S_OK;
}

HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
  return iterator_over(headers_, out);
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (!name || !value) return E_POINTER;
  headers_.emplace_back(name, value);
  return S_OK;
}

HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* contains) {
  if (!name) return E_POINTER;
  return hand_out_bool(!matching(headers_, name).empty(), contains);
}

HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return header_value(headers_, name, value); }

HRESULT ResponseHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (!name) return E_POINTER;
  return iterator_over(matching(headers_, name), out);
}

HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
  return iterator_over(headers_, out);
}

ResourceRequest::ResourceRequest(std::wstring uri, std::wstring method, const std::string& body, HeaderList headers)
    : ComObject(IID_ICoreWebView2WebResourceRequest),
      uri_(std::move(uri)),
      method_(std::move(method)),
      headers_(make_object<RequestHeaders>(std::move(headers))) {
  if (!body.empty())
    content_ = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
}

HRESULT ResourceRequest::put_Uri(LPCWSTR uri) {
  if (!uri) return E_POINTER;
  uri_ = uri;
  return S_OK;
}

HRESULT ResourceRequest::put_Method(LPCWSTR method) {
  if (!method) return E_POINTER;
  method_ = method;
  return S_OK;
}

HRESULT ResourceRequest::get_Content(IStream** content) {
  if (!content) return E_POINTER;
  *content = content_.get();
  if (*content) (*content)->AddRef();
  return S_OK;
}

HRESULT ResourceRequest::put_Content(IStream* content) {
  content_ = ComPtr<IStream>::share(content);
  return S_OK;
}

HRESULT ResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  if (!headers) return E_POINTER;
  *headers = headers_.get();
  (*headers)->AddRef();
  return S_OK;
}

ResourceResponse::ResourceResponse(IStream* content, int status, std::wstring reason, HeaderList headers)
    : ComObject(IID_ICoreWebView2WebResourceResponse),
      content_(ComPtr<IStream>::share(content)),
      status_(status),
      reason_(std::move(reason)),
      headers_(make_object<ResponseHeaders>(std::move(headers))) {}

HRESULT ResourceResponse::get_Content(IStream** content) {
  if (!content) return E_POINTER;
  *content = content_.get();
  if (*content) (*content)->AddRef();
  return S_OK;
}

HRESULT ResourceResponse::put_Content(IStream* content) {
  content_ = ComPtr<IStream>::share(content);
  return S_OK;
}

HRESULT ResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  if (!headers) return E_POINTER;
  *headers = headers_.get();
  (*headers)->AddRef();
  return S_OK;
}

HRESULT ResourceResponse::get_StatusCode(int* status) {
  if (!status) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT ResourceResponse::put_StatusCode(int status) {
  status_ = status;
  return S_OK;
}

HRESULT ResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
  if (!reason) return E_POINTER;
  reason_ = reason;
  return S_OK;
}

bool ResourceResponse::serialize(int& status, std::string& reason, std::string& headers, std::string& body,
                                 std::string& why) {
  status = status_;
  reason = narrow(reason_.c_str());
  headers = header_lines(headers_->list());
  body.clear();
  if (!content_) return true;
  // The runtime reads the stream from where it stands, to its end.
  char chunk[64 * 1024];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = content_->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) {
      why = "the response stream failed to read: HRESULT " + std::to_string(static_cast<long>(hr));
      return false;
    }
    body.append(chunk, got);
    if (body.size() > MAX_BODY_BYTES) {
      why = "the response stream is larger than the stand-in carries";
      return false;
    }
    if (got == 0 || hr == S_FALSE) return true;
  }
}

}  // namespace standin
