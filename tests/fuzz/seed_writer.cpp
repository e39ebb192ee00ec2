// Writes the generated part of the seed corpus: small files of each format, made by the test builders, into
// OUT/<target>/. The committed seeds under tests/fuzz/seeds/ were written by
//   lorvane_fuzz_seed_writer tests/fuzz/seeds
// and the fixtures of tests/metadata/fixtures are replayed beside them.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "images/jpeg_markers.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvane::fixtures;

// Exercises the parts a settings parser has to take apart: weighted tags, a negative prompt on its
// own line, and comma-separated settings whose last value is quoted and has a colon inside. The
// same text goes into PNG, WebP and MP4 seeds as well as plain text ones, so an edit here changes
// the seeds of several targets.
constexpr std::string_view kParameters =
    "masterpiece, 1girl, <lora:add_detail:0.6>, (smile:1.2)\n"
    "Negative prompt: lowres, bad hands\n"
    "Steps: 28, Sampler: DPM++ 2M, CFG scale: 6.5, Seed: 1234567890, Size: 512x768, Model: anything-v5, "
    "Lora hashes: \"add_detail: 7c6bad76eb54\"";

// Stored under the Comment key of the same PNG that holds kParameters, so that one file carries
// two sets of generation data.
constexpr std::string_view kNovelAi =
    R"({"prompt":"1girl, best quality","uc":"lowres","steps":28,"scale":5.0,"seed":42,"sampler":"k_euler"})";

// A workflow whose sampler is linked to a positive and a negative text encoder.
constexpr std::string_view kLinkedWorkflow =
    R"({"last_node_id":7,"last_link_id":3,"nodes":[)"
    R"({"id":3,"type":"KSampler","inputs":[{"name":"positive","link":1},{"name":"negative","link":2}],)"
    R"("widgets_values":[42,"fixed",20,7.5,"euler","normal",1]},)"
    R"({"id":6,"type":"CLIPTextEncode","outputs":[{"links":[1]}],"widgets_values":["a red fox, <lora:fur:0.7>"]},)"
    R"({"id":7,"type":"CLIPTextEncode","outputs":[{"links":[2]}],"widgets_values":["blurry"]},)"
    R"({"id":4,"type":"CheckpointLoaderSimple","widgets_values":["sdxl.safetensors"]},)"
    R"({"id":5,"type":"LoraLoader","widgets_values":["fur.safetensors",0.7,0.7]}],)"
    R"("links":[[1,6,0,3,1,"CONDITIONING"],[2,7,0,3,2,"CONDITIONING"]],"version":0.4})";

// Graph links that loop, and a text reached through a concatenation node.
constexpr std::string_view kLoopingPrompt =
    R"({"1":{"class_type":"CLIPTextEncode","inputs":{"text":["2",0]}},)"
    R"("2":{"class_type":"StringConcatenate","inputs":{"string_a":["1",0],"string_b":"castle"}},)"
    R"("3":{"class_type":"KSampler","inputs":{"seed":["4",0],"positive":["1",0],"negative":["5",0]}},)"
    R"("4":{"class_type":"Seed","inputs":{"seed":["3",0]}},)"
    R"("5":{"class_type":"CLIPTextEncode","inputs":{"text":"ugly"}}})";

// The JSON goes in unescaped, so a prompt with <lora:cute:0.8> puts angle brackets and bare quotes
// inside the description element.
std::string xmp_packet(std::string_view json) {
  return "<?xpacket begin=\"\"?><x:xmpmeta><rdf:Description><dc:description>\"prompt\": " +
         std::string(json) + "</dc:description></rdf:Description></x:xmpmeta><?xpacket end=\"w\"?>";
}

// "UNICODE", a zero byte and the text in UTF-16 big-endian, as an EXIF user comment holds it.
std::string unicode_comment(std::string_view ascii) {
  // The length is given because the literal holds a zero byte: without it the string would stop
  // after the seven letters and lose the eighth byte of the prefix.
  std::string out("UNICODE\0", 8);
  // The high byte of each UTF-16 unit is zero for ASCII, so 'a' becomes 00 61. Text outside ASCII
  // would need real conversion.
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

// Most significant byte first, as PNG and MP4-style boxes store sizes: 20 becomes 00 00 00 14.
// Each cast keeps just the low eight bits of the shifted value.
std::string u32be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// An AVIF file-type box and image extent properties, a small one and one past every pixel cap.
std::string avif_extents() {
  std::string properties;
  // An ispe box takes 20 bytes: size, type, version with flags, width and height, four bytes each.
  // The size field counts itself.
  for (const auto& [w, h] : {std::pair(64u, 48u), std::pair(60000u, 60000u)})
    properties += u32be(20) + "ispe" + u32be(0) + u32be(w) + u32be(h);
  // The file-type box is 24 bytes: 4 for the size, 8 for "ftypavif", 4 for the minor version and 8
  // for the two compatible brands. With two properties of 20 bytes, the ipco box declares 8 + 40 =
  // 48.
  return u32be(24) + "ftypavif" + u32be(0) + "mif1miaf" +
         u32be(8 + static_cast<std::uint32_t>(properties.size())) + "ipco" + properties;
}

// Lets a JSON document be nested as a string value: wrapped.json holds the prompt this way, while
// its workflow goes in as a plain object.
std::string json_string(std::string_view text) {
  std::string out;
  lorvane::json::append_string(out, text);
  return out;
}

// The target is the folder and the name is the file within it. Both are views that outlive seeds()
// because they point at string literals; a name built at run time would dangle. The bytes are
// owned.
struct Seed {
  std::string_view target;
  std::string_view name;
  std::string bytes;
};

// Builds the shared samples first, then lists them. The same bytes appear under a format's own
// target and under "file", so both start from a working example.
std::vector<Seed> seeds() {
  // Joins the parts of the exif_xmp and from_probe inputs. The xmp_only seed starts with it, which
  // leaves its first part empty.
  const std::string sep(1, lorvane::fuzz::kPartSeparator);
  const std::string prompt = api_prompt_json("a cat, <lora:cute:0.8>, (sitting:1.1)");
  const std::string comfy_png = comfyui_png(64, 48, 64);
  const std::string params_png =
      PngBuilder().ihdr(512, 768).itxt("parameters", kParameters).text("Comment", kNovelAi).iend().bytes();
  // Frame marker 0xC0 is baseline JPEG; the xmp.jpg seed uses 0xC2, progressive, so both kinds of
  // frame header are covered.
  const std::string exif_jpg = JpegBuilder().exif("prompt:" + prompt).frame(0xC0, 64, 48).scan(16).bytes();
  // Chunk names are exactly four characters, hence the trailing space in "XMP ".
  const std::string webp = WebpBuilder()
                               .vp8x(64, 48)
                               .chunk("EXIF", unicode_comment(kParameters))
                               .chunk("XMP ", xmp_packet(prompt))
                               .vp8l(64, 48)
                               .bytes();
  // The explicit length of 12 keeps the four zero bytes of the minor version between the two
  // brands.
  const std::string mp4 = box("ftyp", std::string("isom\0\0\0\0isom", 12)) +
                          moov(trak(tkhd(0, 640, 480)) + ilst({prompt, std::string(kParameters)}));
  const std::string mkv = matroska(640, 480);
  namespace pictures = lorvane::images::fixtures;
  // An odd width makes the BMP rows need padding to a multiple of four bytes: 13 pixels take 39
  // bytes at 24 bits and are stored as 40, and 13 bytes at 8 bits become 16.
  const lorvane::images::Image picture = pictures::quadrants(13, 9);
  // Several entries sit on a limit on purpose. cut_chunk.png declares 4000 bytes and supplies six.
  // numbers.json has the lowest signed and the highest unsigned 64-bit integer, the integer one
  // above that, a number too small for a double, and a repeated key. deep.json nests 128 arrays.
  // nan.json uses NaN and -Infinity, which standard JSON does not allow.
  return {
      {"image_decode", "rgb.png", pictures::png_bytes(picture)},
      {"image_decode", "alpha.png", pictures::png_bytes_with_alpha(picture, 7)},
      {"image_decode", "turned_icc.jpg",
       lorvane::images::embed_icc_profile(pictures::with_exif_orientation(pictures::jpeg_bytes(picture), 6),
                                          std::string(300, 'c'))},
      {"image_decode", "lossless.webp", pictures::webp_bytes(picture)},
      {"image_decode", "bmp24.bmp", pictures::bmp24(picture)},
      {"image_decode", "bmp8.bmp", pictures::bmp8(picture)},
      {"image_decode", "bmp32_bitfields.bmp", pictures::bmp32_bitfields(picture)},
      {"image_decode", "bmp16_565.bmp", pictures::bmp16_565(picture)},
      {"image_decode", "dib.ico", pictures::ico({{13, 9, 32, pictures::icon_dib(picture)}})},
      {"image_decode", "png.ico", pictures::ico({{13, 9, 32, pictures::png_bytes(picture)}})},
      {"image_decode", "extents.avif", avif_extents()},
      {"image_decode", "wide_header.png", PngBuilder().ihdr(60000, 60000).iend().bytes()},
      {"png", "comfyui.png", comfy_png},
      {"png", "parameters_itxt.png", params_png},
      {"png", "cut_chunk.png", PngBuilder().ihdr(8, 8).raw_chunk_header("tEXt", 4000, "prompt").bytes()},
      {"jpeg", "exif_prompt.jpg", exif_jpg},
      {"jpeg", "xmp.jpg", JpegBuilder().xmp(xmp_packet(prompt)).frame(0xC2, 32, 16).scan(8).bytes()},
      {"jpeg", "exif_only.jpg", exif_jpeg(16, 16, 48)},
      {"webp", "vp8x_exif_xmp.webp", webp},
      {"webp", "vp8.webp", WebpBuilder().vp8(32, 24).bytes()},
      {"video", "ilst.mp4", mp4},
      {"video", "large_box.mp4",
       large_box("moov", box("mvhd", std::string(100, '\0')) + trak(tkhd(1, 8, 8)))},
      {"video", "tracks.mkv", mkv},
      {"file", "comfyui.png", comfy_png},
      {"file", "exif.jpg", exif_jpg},
      {"file", "exif_xmp.webp", webp},
      {"file", "ilst.mp4", mp4},
      {"file", "tracks.mkv", mkv},
      {"file", "header.gif", gif_header(20, 10)},
      {"file", "header.bmp", bmp_header(40, 20, -10)},
      {"file", "id3.mp3", id3_tag(txxx("prompt", prompt) + txxx("workflow", ui_workflow_json()), 16)},
      {"file", "riff.wav", wav_with(prompt, 8)},
      {"file", "vorbis.ogg", ogg_with(prompt)},
      {"file", "meta.flac", flac_with(prompt)},
      {"file", "parameters.txt", std::string(kParameters)},
      {"json", "numbers.json",
       R"([0,-0,1.5e300,-9223372036854775808,18446744073709551615,18446744073709551616,1e-400,0.1,)"
       R"("\u00e9\ud83d\ude00\n\"\\\/\t",{"b":1,"a":[],"a":{"":null}},{},[true,false]])"},
      {"json", "deep.json", std::string(128, '[') + std::string(128, ']')},
      {"comfyui_json", "wrapped.json",
       "{\"prompt\":" + json_string(prompt) + ",\"workflow\":" + ui_workflow_json() + "}"},
      {"comfyui_json", "nan.json",
       R"({"3":{"class_type":"KSampler","inputs":{"seed":5,"cfg":NaN,"denoise":-Infinity}}})"},
      {"comfyui_prompt", "api.json", prompt},
      {"comfyui_prompt", "looping.json", std::string(kLoopingPrompt)},
      {"comfyui_workflow", "linked.json", std::string(kLinkedWorkflow)},
      {"comfyui_workflow", "minimal.json", ui_workflow_json()},
      {"sdwebui", "parameters.txt", std::string(kParameters)},
      {"sdwebui", "no_settings.txt", "just a prompt, (with:1.3) [weights]\nNegative prompt: \n"},
      {"sdwebui", "settings_only.txt", "Steps: 20, Seed: -1, CFG scale: nan, Size: 0x0, Model: \"a, b\""},
      {"exif_xmp", "prompt_and_xmp", std::string("Exif\0\0prompt:", 13) + prompt + sep + xmp_packet(prompt)},
      {"exif_xmp", "unicode_comment", unicode_comment(kParameters)},
      {"exif_xmp", "xmp_only", sep + xmp_packet(prompt)},
      {"from_probe", "prompt_workflow", "P0" + prompt + sep + "W0" + std::string(kLinkedWorkflow)},
      {"from_probe", "parameters_comment",
       "S0" + std::string(kParameters) + sep + "C0" + std::string(kNovelAi)},
      {"from_probe", "exif_xmp", "E" + unicode_comment(kParameters) + sep + "X" + xmp_packet(prompt)},
      {"from_probe", "text_file", "T8" + prompt},
      {"from_probe", "exif_chunks", "T1prompt:" + prompt + sep + "T4" + xmp_packet(prompt)},
  };
}

}  // namespace

// Returns 2 for a wrong argument count, 1 at the first seed that cannot be written, and 0
// otherwise. Seeds written before a failure stay on disk, and files of other names in the folders
// are not removed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : seeds()) {
    const fs::path folder = fs::path(argv[1]) / std::string(seed.target);
    // Many seeds share a target, and a folder that already exists is not an error here.
    fs::create_directories(folder);
    std::FILE* out = std::fopen((folder / std::string(seed.name)).c_str(), "wb");
    // The tests run in this order so that a null stream is never written to. The result of fclose
    // counts too, since buffered bytes may reach the disk only then and a full disk would show up
    // there.
    if (out == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), out) != seed.bytes.size() ||
        std::fclose(out) != 0) {
      // A string_view need not end in a zero byte, so the name is printed with its length.
      std::fprintf(stderr, "cannot write %s/%.*s\n", folder.c_str(), static_cast<int>(seed.name.size()),
                   seed.name.data());
      return 1;
    }
  }
  return 0;
}
