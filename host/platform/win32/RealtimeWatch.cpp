// The realtime watch on 32-bit Windows: not yet; available() stays false.
