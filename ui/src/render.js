// Whole-view rebuilds of #app. (Placeholder until the renderer lands.)

export function render() {}
