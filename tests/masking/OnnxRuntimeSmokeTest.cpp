/*
 * Feeds two float vectors to a tiny model through ONNX Runtime's own API and compares the output
 * with their element-wise sum, without using any of the masking code.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>

// Proves that the imported ONNX Runtime target loads a model generated at build time and runs it.
TEST(OnnxRuntime, LoadsAndRunsAGeneratedModel) {
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, MARLOW_GENERATED_DIR "/tiny_add.onnx", options);

    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, 2> a{1.5f, -2.0f};
    std::array<float, 2> b{0.25f, 4.0f};
    std::array<int64_t, 1> shape{2};
    // These tensors wrap the arrays' memory without copying it, so a and b must stay alive and
    // unchanged until Run returns.
    std::array<Ort::Value, 2> inputs{Ort::Value::CreateTensor<float>(memory, a.data(), a.size(), shape.data(), 1),
                                     Ort::Value::CreateTensor<float>(memory, b.data(), b.size(), shape.data(), 1)};
    const char* inputNames[] = {"a", "b"};
    const char* outputNames[] = {"y"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 2, outputNames, 1);
    ASSERT_EQ(outputs.size(), 1u);
    // Points into the output tensor, so it is valid only while outputs exists.
    const float* y = outputs[0].GetTensorData<float>();
    // 1.5 + 0.25 gives 1.75, and -2 + 4 gives 2.
    EXPECT_FLOAT_EQ(y[0], 1.75f);
    EXPECT_FLOAT_EQ(y[1], 2.0f);
}
