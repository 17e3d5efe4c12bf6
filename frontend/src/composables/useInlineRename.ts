import { nextTick, ref } from 'vue'

// A row whose name turns into a text field: which row, what is typed, and the field to focus.
// The template binds the field with :ref="bindRenameField".
export function useInlineRename() {
  const renaming = ref('')
  const renameText = ref('')
  let field: HTMLInputElement | null = null

  function bindRenameField(el: unknown) {
    field = el instanceof HTMLInputElement ? el : null
  }

  async function start(name: string, text = name) {
    renaming.value = name
    renameText.value = text
    await nextTick()
    field?.focus()
    field?.select()
  }

  function cancel() {
    renaming.value = ''
    renameText.value = ''
  }

  // Ends the rename and hands back the row and the trimmed text.
  function finish() {
    const edit = { from: renaming.value, to: renameText.value.trim() }
    cancel()
    return edit
  }

  return { renaming, renameText, bindRenameField, start, cancel, finish }
}
