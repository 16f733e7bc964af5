// Stands in for the ONNX Runtime library that the loader pre-loads.
extern "C" __attribute__((visibility("default"))) int fake_onnxruntime_marker(void) { return 1; }
