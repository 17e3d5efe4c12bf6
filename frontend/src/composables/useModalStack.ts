// The open modal dialogs, in the order they opened. While any is open the workbench behind them is
// inert: nothing there takes focus, clicks or typing.
import { computed, shallowRef } from 'vue'

interface OpenModal {
  id: symbol
  // Puts the focus back into this dialog once a dialog above it has closed.
  focus: () => void
}

const stack = shallowRef<OpenModal[]>([])

export function useModalStack() {
  return {
    isModalOpen: computed(() => stack.value.length > 0),
    push(modal: OpenModal) {
      stack.value = [...stack.value.filter((m) => m.id !== modal.id), modal]
    },
    remove(id: symbol) {
      stack.value = stack.value.filter((m) => m.id !== id)
    },
    isTop: (id: symbol) => stack.value[stack.value.length - 1]?.id === id,
    top: (): OpenModal | undefined => stack.value[stack.value.length - 1],
  }
}
