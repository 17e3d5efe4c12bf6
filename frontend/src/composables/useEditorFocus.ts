// Lets a dialog hand the focus back to the code editor when it closes.
let focusEditor: () => void = () => {}

export function registerEditorFocus(focus: () => void): () => void {
  focusEditor = focus
  return () => {
    if (focusEditor === focus) focusEditor = () => {}
  }
}

export function returnFocusToEditor() {
  focusEditor()
}
