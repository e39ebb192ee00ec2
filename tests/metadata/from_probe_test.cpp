// Tests of the choice of sources from a probe, and of whole files from the readers to the record.
#include <gtest/gtest.h>

#include <string>

#include "metadata/from_probe.h"
#include "metadata/parsers_fixture_files.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using metadata::testing::fixture_path;
using metadata::testing::read_fixture;

// Checks how a MediaProbe becomes an AiMetadata record, or no record when nothing in it counts as
// metadata. The first tests build probes by hand from text chunks, so that the order of preference
// between EXIF, XMP, prompt graph, workflow, parameters, comment and text file can be seen without
// any file. The later ones run files through probe_media_file and then the same conversion, which
// also covers the readers. Where a whole expected record is compared, a field that should have
// stayed unset fails the test as well.
TextChunk chunk(std::string text, ChunkKind kind, ChunkSource source = ChunkSource::PngText) {
  return TextChunk{std::move(text), kind, source};
}

// Both the kind and the source are needed: the same PlainText kind with the source Id3Tag gives no
// record in SourceOrder.
TextChunk text_file(std::string text) {
  return chunk(std::move(text), ChunkKind::PlainText, ChunkSource::FileText);
}

// Keeps the chunks in the order given, which matters where two of a kind compete or the walk moves
// on to a later text file.
MediaProbe probe_of(std::vector<TextChunk> chunks) {
  MediaProbe probe;
  probe.chunks = std::move(chunks);
  return probe;
}

// Every field but the tool stays at its default, so a comparison with this record also proves that
// nothing else was set.
AiMetadata record_of(std::string tool_type) {
  AiMetadata r;
  r.tool_type = std::move(tool_type);
  return r;
}

// A prompt graph with settings, a model and a LoRA but whose encoder text is a link to nothing.
const std::string kGraphWithoutText =
    R"({"3":{"class_type":"KSampler","inputs":{"seed":42,"steps":20,"cfg":6,"sampler_name":"euler"}},)"
    R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"base.safetensors"}},)"
    R"("5":{"class_type":"LoraLoader","inputs":{"lora_name":"l.safetensors","strength_model":0.7}},)"
    R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":["99",0]}}})";
// The encoder's text is a literal string here, not a link. The sampler has no link to the encoder,
// so the prompt must be found without following one.
const std::string kGraphWithText = R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":"graph prompt"}},)"
                                   R"("3":{"class_type":"KSampler","inputs":{"seed":1}}})";
// The sampler values differ from those in kGraphWithoutText (777 against 42, "heun" against
// "euler"), so a record shows which of the two sources a field came from.
const std::string kWorkflow =
    R"({"nodes":[{"id":1,"type":"CLIPTextEncode","widgets_values":["workflow prompt, detailed"]},)"
    R"({"id":2,"type":"KSampler","widgets_values":[777,"fixed",50,9,"heun"]}],"links":[]})";

// The graph has priority over the workflow field by field only for the prompt: the workflow fills
// in a missing positive text and its tags, never the settings, as long as a prompt chunk is
// present.
TEST(AiMetadataFromProbe, PromptGraphWithWorkflow) {
  {
    SCOPED_TRACE("the graph has no positive text: the workflow's prompt and tags, all else from the graph");
    const std::optional<AiMetadata> r = ai_metadata_from_probe(probe_of(
        {chunk(kGraphWithoutText, ChunkKind::PromptJson), chunk(kWorkflow, ChunkKind::WorkflowJson)}));
    ASSERT_TRUE(r);
    AiMetadata expected = record_of("comfyui");
    expected.positive_prompt = "workflow prompt, detailed";
    // Tags come from the same text as the prompt, split at the comma and trimmed: "workflow
    // prompt, detailed" gives two.
    expected.tags = {"workflow prompt", "detailed"};
    expected.seed = 42;
    expected.steps = 20;
    expected.cfg_scale = 6.0f;
    expected.sampler = "euler";
    expected.model_name = "base.safetensors";
    expected.loras = {{"l.safetensors", 0.7f}};
    // The workflow text is kept unchanged, whether or not its prompt was used.
    expected.raw_workflow_json = kWorkflow;
    EXPECT_EQ(*r, expected);
  }
  {
    SCOPED_TRACE("the graph has a positive text: the workflow is only kept as raw text");
    // Cut to 40 characters, the workflow is no longer valid JSON. It must still be stored as it
    // is, and must not spoil the record made from the graph.
    const std::string broken_workflow = kWorkflow.substr(0, 40);
    // The workflow chunk comes first in this list, so the graph wins by its kind and not by its
    // position.
    const std::optional<AiMetadata> r = ai_metadata_from_probe(probe_of(
        {chunk(broken_workflow, ChunkKind::WorkflowJson), chunk(kGraphWithText, ChunkKind::PromptJson)}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positive_prompt, "graph prompt");
    EXPECT_EQ(r->tags, (std::vector<std::string>{"graph prompt"}));
    EXPECT_EQ(r->seed, 1);
    EXPECT_EQ(r->raw_workflow_json, broken_workflow);
  }
  {
    SCOPED_TRACE("a prompt chunk always yields a record, even an empty one");
    // Text that cannot be parsed still gives a record holding the tool and nothing else, so the
    // kind of the chunk alone decides that there is a record.
    EXPECT_EQ(ai_metadata_from_probe(probe_of({chunk("not json", ChunkKind::PromptJson)})),
              record_of("comfyui"));
  }
  {
    SCOPED_TRACE("only the first prompt chunk is read");
    // The first chunk is an empty graph and the second has a prompt. A positive prompt in the
    // result would mean that the search had gone on past the first.
    const std::optional<AiMetadata> r = ai_metadata_from_probe(
        probe_of({chunk("{}", ChunkKind::PromptJson), chunk(kGraphWithText, ChunkKind::PromptJson)}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->positive_prompt);
  }
  {
    SCOPED_TRACE("a workflow alone is read and kept");
    // Without a prompt chunk the workflow supplies the settings too, so the seed is now 777.
    const std::optional<AiMetadata> r =
        ai_metadata_from_probe(probe_of({chunk(kWorkflow, ChunkKind::WorkflowJson)}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positive_prompt, "workflow prompt, detailed");
    EXPECT_EQ(r->seed, 777);
    EXPECT_EQ(r->raw_workflow_json, kWorkflow);
  }
}

// For text files and comments, any complete JSON value that is not a usable graph is taken as
// NovelAI: "42" gives a record, "42 apples" does not. Broken JSON with ComfyUI keys gives none. In
// the last two rows the source outweighs the kind: PlainText and CommentText chunks are searched
// as EXIF and XMP text, though plain text from an ID3 tag is ignored.
TEST(AiMetadataFromProbe, SourceOrder) {
  // The text before the "Steps:" line is the positive prompt, here "a boat".
  const std::string parameters = "a boat\nSteps: 10, Seed: 3";
  const std::string novelai = R"({"prompt":"night city","seed":-1})";
  const struct {
    const char* name;
    MediaProbe probe;
    // nullopt means that no record at all is expected.
    std::optional<std::string> tool;
    // nullopt beside a set tool means a record without a positive prompt.
    std::optional<std::string> positive;
  } cases[] = {
      {"the empty probe", MediaProbe{}, std::nullopt, std::nullopt},
      {"parameters before a comment",
       probe_of({chunk(novelai, ChunkKind::CommentText), chunk(parameters, ChunkKind::ParametersText)}),
       "sdwebui", "a boat"},
      {"a prompt before parameters",
       probe_of({chunk(parameters, ChunkKind::ParametersText), chunk(kGraphWithText, ChunkKind::PromptJson)}),
       "comfyui", "graph prompt"},
      {"a comment holding JSON", probe_of({chunk(novelai, ChunkKind::CommentText)}), "novelai", "night city"},
      {"a comment holding any JSON text", probe_of({chunk(" 42 ", ChunkKind::CommentText)}), "novelai",
       std::nullopt},
      {"a comment of plain words", probe_of({chunk("Generated by a camera", ChunkKind::CommentText)}),
       std::nullopt, std::nullopt},
      {"a text file with Steps: anywhere", probe_of({text_file("notes\nSteps: none here {}")}), "sdwebui",
       "notes"},
      {"a text file with an empty node list", probe_of({text_file(R"({"nodes": []})")}), "novelai",
       std::nullopt},
      {"a text file with a usable graph", probe_of({text_file(kGraphWithText)}), "comfyui", "graph prompt"},
      {"a text file with a graph needing repair",
       probe_of({text_file(R"({"3":{"class_type":"KSampler","inputs":{"seed":5,"cfg":NaN}}})")}), "comfyui",
       std::nullopt},
      {"a broken text file with ComfyUI keys", probe_of({text_file(R"({"class_type": )")}), std::nullopt,
       std::nullopt},
      {"a text file holding a number", probe_of({text_file("42")}), "novelai", std::nullopt},
      {"a text file holding a number and words", probe_of({text_file("42 apples")}), std::nullopt,
       std::nullopt},
      {"the walk goes on after a text file without metadata",
       probe_of({text_file("shopping list"), text_file(novelai)}), "novelai", "night city"},
      {"a plain text from another source is no text file",
       probe_of({chunk(parameters, ChunkKind::PlainText, ChunkSource::Id3Tag)}), std::nullopt, std::nullopt},
      {"a chunk of EXIF text",
       probe_of({chunk("UserComment: " + parameters, ChunkKind::PlainText, static_cast<ChunkSource>(3))}),
       "sdwebui", "UserComment: a boat"},
      {"a chunk of XMP text",
       probe_of({chunk("<x>prompt: " + kGraphWithText + "</x>", ChunkKind::CommentText,
                       static_cast<ChunkSource>(2))}),
       "comfyui", "graph prompt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AiMetadata> r = ai_metadata_from_probe(c.probe);
    // This must be an ASSERT: after it, a missing record can only be an expected one, so the loop
    // may skip it and otherwise dereference both optionals.
    ASSERT_EQ(r.has_value(), c.tool.has_value());
    if (!r) continue;
    EXPECT_EQ(r->tool_type, *c.tool);
    EXPECT_EQ(r->positive_prompt, c.positive);
  }
}

// Metadata found in EXIF wins even over a prompt graph, the strongest of the chunks in
// SourceOrder.
TEST(AiMetadataFromProbe, ExifAndXmpComeFirst) {
  MediaProbe probe = probe_of({chunk(kGraphWithText, ChunkKind::PromptJson)});
  // The explicit length keeps the two NUL bytes of the identifier; as a plain C string the literal
  // would end after "Exif".
  probe.exif = std::string("Exif\0\0", 6) + "a tree\nSteps: 4";
  const std::optional<AiMetadata> r = ai_metadata_from_probe(probe);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool_type, "sdwebui");

  // An EXIF blob without metadata gives way to the chunks, and alone to nothing.
  probe.exif = std::string("Exif\0\0MM\0*", 10);
  // The blob now holds only the start of a TIFF header and no text, so the prompt chunk still in
  // the probe is used.
  EXPECT_EQ(ai_metadata_from_probe(probe)->positive_prompt, "graph prompt");
  probe.chunks.clear();
  EXPECT_FALSE(ai_metadata_from_probe(probe));
  // The EXIF blob is still set, so this covers both blobs being present with neither holding
  // metadata.
  probe.xmp = "<x:xmpmeta/>";
  EXPECT_FALSE(ai_metadata_from_probe(probe));
}

// A seed alone makes a graph usable, while steps alone do not; the second and third graphs differ
// only in that field. Broken JSON is simply not usable.
TEST(AiMetadataFromProbe, UsableComfyuiCheck) {
  EXPECT_TRUE(has_usable_comfyui_metadata(kGraphWithText));
  EXPECT_TRUE(has_usable_comfyui_metadata(R"({"3":{"class_type":"KSampler","inputs":{"seed":9}}})"));
  EXPECT_FALSE(has_usable_comfyui_metadata(R"({"3":{"class_type":"KSampler","inputs":{"steps":9}}})"));
  EXPECT_FALSE(has_usable_comfyui_metadata("{"));
}

// Whole files: the readers' probe, then the conversion, as the analysis runs them.
std::optional<AiMetadata> metadata_of_file(const std::filesystem::path& path) {
  // The readers get the real ComfyUI check here, where the buffer tests pass one from the
  // fixtures.
  return ai_metadata_from_probe(probe_media_file(path, has_usable_comfyui_metadata));
}

// Both texts are in one PNG, so the readers must keep them apart by keyword before the conversion
// can rank them.
TEST(AiMetadataFromFiles, ComfyuiPngWithPromptAndWorkflow) {
  const std::string prompt = read_fixture("comfyui_sdxl_t2i_prompt.json");
  const std::string workflow = read_fixture("comfyui_sdxl_t2i_workflow.json");
  test::TempDir dir;
  const auto path = dir.write("ComfyUI_00001_.png", fixtures::PngBuilder()
                                                        .ihdr(1024, 1024)
                                                        .text("prompt", prompt)
                                                        .text("workflow", workflow)
                                                        .idat(64)
                                                        .iend()
                                                        .bytes());
  const std::optional<AiMetadata> r = metadata_of_file(path);
  ASSERT_TRUE(r);
  // The shared record describes the prompt graph alone. Equality holds only if the workflow adds
  // its raw text and changes no other field.
  AiMetadata expected = metadata::testing::sdxl_t2i_prompt_record();
  expected.raw_workflow_json = workflow;
  EXPECT_EQ(*r, expected);
}

TEST(AiMetadataFromFiles, SdwebuiAndNovelaiPngs) {
  test::TempDir dir;
  const std::string parameters = read_fixture("sdwebui_hires_lora_parameters.txt");
  const std::optional<AiMetadata> sd = metadata_of_file(dir.write(
      "00012-1234567890.png",
      fixtures::PngBuilder().ihdr(1024, 1536).text("parameters", parameters).idat(16).iend().bytes()));
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->tool_type, "sdwebui");
  EXPECT_EQ(sd->seed, 1234567890);
  // The parameters text is also kept whole, beside the fields parsed from it.
  EXPECT_EQ(sd->raw_parameters_text, parameters);

  const std::string comment = read_fixture("novelai_v3_comment.json");
  // The JSON in the Comment chunk carries the settings. SourceOrder shows that such a comment is
  // enough for "novelai" without a Software chunk.
  const std::optional<AiMetadata> nai = metadata_of_file(dir.write("nai.png", fixtures::PngBuilder()
                                                                                  .ihdr(832, 1216)
                                                                                  .text("Software", "NovelAI")
                                                                                  .text("Comment", comment)
                                                                                  .idat(16)
                                                                                  .iend()
                                                                                  .bytes()));
  ASSERT_TRUE(nai);
  EXPECT_EQ(nai->tool_type, "novelai");
  // This seed is above 2,147,483,647, so it would not survive a signed 32-bit field.
  EXPECT_EQ(nai->seed, 2378541239LL);
  EXPECT_EQ(nai->sampler, "k_euler_ancestral");
}

TEST(AiMetadataFromFiles, JpegWithAUtf16UserComment) {
  const std::optional<AiMetadata> r = metadata_of_file(fixture_path("sdwebui_exif_user_comment_utf16.jpg"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool_type, "sdwebui");
  // The fox, U+1F98A, is the surrogate pair D83E DD8A in UTF-16 and must be joined into one
  // character of four UTF-8 bytes. The prompt has no "UserComment: " label in front, unlike the
  // EXIF text row in SourceOrder.
  EXPECT_EQ(r->positive_prompt, "a watercolor fox in a snowy forest, \u6c34\u5f69\u753b, snow \U0001F98A");
  EXPECT_EQ(r->negative_prompt, "photo, realistic");
  EXPECT_EQ(r->model_name, "dreamshaper_8");
  EXPECT_EQ(r->seed, 3141592653LL);
  EXPECT_EQ(r->steps, 20u);
  EXPECT_EQ(r->sampler, "Euler a");
  EXPECT_EQ(r->cfg_scale, 7.0f);
}

// The three files show the three outcomes of the text route: parameters, no metadata, and a
// ComfyUI graph.
TEST(AiMetadataFromFiles, TextFiles) {
  test::TempDir dir;
  const std::optional<AiMetadata> r =
      metadata_of_file(dir.write("prompt.txt", read_fixture("sdwebui_hires_lora_parameters.txt")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool_type, "sdwebui");
  // The readers may take in a markdown file as text, but ordinary notes must end without a record.
  EXPECT_FALSE(metadata_of_file(dir.write("notes.md", "# Shopping\n- milk\n")));
  const std::optional<AiMetadata> graph =
      metadata_of_file(dir.write("graph.json", read_fixture("comfyui_lora_concat_prompt.json")));
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->tool_type, "comfyui");
  EXPECT_EQ(graph->seed, 8675309);
  // A prompt graph in a text file is not a workflow, so it must not be stored as one.
  EXPECT_FALSE(graph->raw_workflow_json);
}

}  // namespace
}  // namespace lorvane
