namespace Korvane { int KVWireTypesPlaceholder() { return 0; } }
