/*
 * Table-driven checks of SniffType, which classifies content by its first 512 bytes. It recognises
 * HTML tags after leading white space, exact-case XML, PDF and PostScript headers, byte-order
 * marks, and image, audio, video and archive signatures. Anything else is text or binary depending
 * on the control bytes present. mp3Frame builds a frame whose length lets the sniffer find a
 * second frame header.
 */
#include "platform/mediatypes/mediatypes.h"

#include <string>

#include <gtest/gtest.h>

namespace glyphwick::mediatypes {
namespace {

using namespace std::string_literals;

std::string mp3Frame() {
    // A Layer III header with bit-rate index 9 at 44.1 kHz. The standard takes the rate for version
    // bits 11 from its "mp2.5-rates" table (80000), so the next frame starts 144 * 80000 / 44100 = 261
    // bytes on.
    std::string frame = "\xFF\xFB\x90\x00"s;
    // Padding to the computed length puts the next frame's header exactly where the first header
    // predicts. A single frame followed by zeros lacks that second header and is sniffed as
    // binary.
    frame.resize(261, '\x55');
    return frame;
}

TEST(Sniff, RulesForUnknownTypes) {
    struct Case { std::string content, want; };
    std::string longText(600, 'a');
    // The control byte sits at offset 600, so the 512-byte window sees only letters and reports
    // text.
    std::string lateBinary = longText + "\x01"s;  // beyond the 512 bytes looked at
    // HTML needs a space or ">" after the tag name, and "<html" at the end of the data is not
    // enough. "<?xml" is case-sensitive, and PDF allows no leading white space, unlike HTML. A
    // byte-order mark decides text even when a control byte follows. An ftyp box counts as MP4
    // only with an mp4 brand, so isom with "qt  " is binary; likewise the header naming "webm" is
    // video/webm, but "matroska" is only octet-stream. ESC does not count as a binary byte,
    // vertical tab does, and bytes above 0x7F alone stay text.
    for (const auto& [content, want] : std::initializer_list<Case>{
             {"<!DOCTYPE html>", "text/html"},
             {" \t\r\n<!doctype HTML ", "text/html"},
             {"<html>", "text/html"},
             {"<HEAD ", "text/html"},
             {"<script>", "text/html"},
             {"<iframe>", "text/html"},
             {"<h1>", "text/html"},
             {"<div>", "text/html"},
             {"<font>", "text/html"},
             {"<table>", "text/html"},
             {"<a>", "text/html"},
             {"<style>", "text/html"},
             {"<title>", "text/html"},
             {"<b>", "text/html"},
             {"<body>", "text/html"},
             {"<br>", "text/html"},
             {"<p>", "text/html"},
             {"<!-- ", "text/html"},
             {"<htmlx", "text/plain"},  // needs a tag-terminating byte
             {"<html", "text/plain"},
             {"<?xml version", "text/xml"},
             {"<?XML", "text/plain"},   // case matters here
             {"%PDF-1.7", "application/pdf"},
             {" %PDF-1.7", "text/plain"},  // no leading white space allowed
             {"%!PS-Adobe-3.0", "application/postscript"},
             {"\xFE\xFF\x00\x41"s, "text/plain"},
             {"\xFF\xFE\x41\x00"s, "text/plain"},
             {"\xEF\xBB\xBF\x01"s, "text/plain"},
             {"\x00\x00\x01\x00\x01"s, "image/x-icon"},
             {"\x00\x00\x02\x00\x01"s, "image/x-icon"},
             {"BM\x00\x00"s, "image/bmp"},
             {"GIF87a", "image/gif"},
             {"GIF89a", "image/gif"},
             {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
             {"\x89PNG\r\n\x1A\n\x00"s, "image/png"},
             {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
             {"FORM\x00\x00\x00\x00" "AIFF"s, "audio/aiff"},
             {"ID3\x03"s, "audio/mpeg"},
             {"OggS\x00\x02"s, "application/ogg"},
             {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
             {"RIFF\x00\x00\x00\x00" "AVI \x00"s, "video/avi"},
             {"RIFF\x00\x00\x00\x00WAVEfmt "s, "audio/wave"},
             {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isommp41"s, "video/mp4"},
             {"\x00\x00\x00\x14" "ftypisom\x00\x00\x00\x00mp41"s, "video/mp4"},
             {"\x00\x00\x00\x14" "ftypisom\x00\x00\x00\x00qt  "s, "application/octet-stream"},
             {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
             {"\x1A\x45\xDF\xA3\x9F\x42\x82\x84matroska\x42\x87"s, "application/octet-stream"},
             {mp3Frame() + mp3Frame(), "audio/mpeg"},
             {mp3Frame() + "\x00\x00\x00\x00"s, "application/octet-stream"},
             {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
             {"PK\x03\x04"s, "application/zip"},
             {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
             {"", "text/plain"},
             {"y = x^2\n\x1B[0m", "text/plain"},  // ESC is not a binary data byte
             {"abc\x0B"s, "application/octet-stream"},
             {lateBinary, "text/plain"},
             {"\x80\x90\xA0", "text/plain"}}) {
        EXPECT_EQ(SniffType(content), want) << testing::PrintToString(content);
    }
}

}  // namespace
}  // namespace glyphwick::mediatypes
