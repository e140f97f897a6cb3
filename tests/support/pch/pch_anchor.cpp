// Anchor translation unit for the precompiled test headers.
