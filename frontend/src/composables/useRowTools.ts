// What a list row can show besides its name: its tools (rename and delete, shown on right-click or
// from the keyboard), a delete armed by the first press, and the inline rename field.
import { nextTick, ref } from 'vue'

export function useRowTools() {
  const contextual = ref('')
  const armed = ref('')
  const renaming = ref('')
  const renameText = ref('')
  let field: HTMLInputElement | null = null

  function bindRenameField(el: unknown) {
    field = el instanceof HTMLInputElement ? el : null
  }

  function showTools(name: string) {
    contextual.value = name
    armed.value = ''
  }

  function hideTools() {
    contextual.value = ''
    armed.value = ''
  }

  async function startRename(name: string, text = name) {
    renaming.value = name
    renameText.value = text
    await nextTick()
    field?.focus()
    field?.select()
  }

  function cancelRename() {
    renaming.value = ''
    renameText.value = ''
  }

  // Ends the rename and hands back the row and the trimmed text.
  function finishRename() {
    const edit = { from: renaming.value, to: renameText.value.trim() }
    cancelRename()
    return edit
  }

  // The first press arms the row's delete and shows it; true when this press confirms it.
  function pressDelete(name: string): boolean {
    if (armed.value !== name) {
      contextual.value = name
      armed.value = name
      return false
    }
    hideTools()
    return true
  }

  function reset() {
    hideTools()
    cancelRename()
  }

  // Rows whose name has gone lose their tools, their armed delete and their rename field.
  function forgetMissing(names: readonly string[]) {
    if (contextual.value && !names.includes(contextual.value)) contextual.value = ''
    if (armed.value && !names.includes(armed.value)) armed.value = ''
    if (renaming.value && !names.includes(renaming.value)) cancelRename()
  }

  return {
    contextual,
    armed,
    renaming,
    renameText,
    bindRenameField,
    showTools,
    hideTools,
    startRename,
    cancelRename,
    finishRename,
    pressDelete,
    reset,
    forgetMissing,
  }
}

export type RowTools = ReturnType<typeof useRowTools>
