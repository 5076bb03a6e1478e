// The one source of a precompiled-header target (cmake/OndivoBuildSpeed.cmake): the target exists to
// compile its header set once for the targets that reuse it.
