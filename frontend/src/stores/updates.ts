// The page's update flow: the status shown in settings, its one button, and the restart dialog.
// Check, download and install exclude each other; each settings visit starts again at "检查更新".
import { computed, readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import { missingMethodMessage } from '../bridge/calls'
import { messageOf } from '../logic/errorText'
import { actionFor, freshUpdateView, normalizeUpdateStatus, type UpdateView } from '../logic/updateState'

export interface UpdatesDeps {
  api: Pick<Api, 'GetUpdateStatus' | 'CheckForUpdates' | 'DownloadUpdate' | 'InstallUpdateAndRestart'>
  // Writes what the page still holds (note, current code); a failure stops the installation.
  flush: () => Promise<void>
  showError: (err: unknown) => void
}

export function createUpdates(deps: UpdatesDeps) {
  const { api } = deps
  const view = ref<UpdateView>(freshUpdateView(''))
  const isChecking = ref(false)
  const isDownloading = ref(false)
  const isInstalling = ref(false)
  const checkedThisVisit = ref(false)
  // Installed through the system's package manager: the page offers no update of its own.
  const managedBySystem = ref(false)
  const isRestartDialogOpen = ref(false)
  const isPending = computed(() => isChecking.value || isDownloading.value || isInstalling.value)

  function apply(raw: unknown, checked: boolean) {
    view.value = normalizeUpdateStatus(raw, checked)
  }

  async function load() {
    try {
      const raw = await api.GetUpdateStatus()
      managedBySystem.value = (raw as { managedBySystem?: unknown } | null)?.managedBySystem === true
      apply(raw, checkedThisVisit.value)
    } catch (err) {
      const message = messageOf(err)
      if (message === missingMethodMessage('GetUpdateStatus')) apply({}, false)
      else view.value = { ...view.value, message }
    }
  }

  function resetVisit() {
    checkedThisVisit.value = false
    const message = managedBySystem.value ? view.value.message : undefined
    view.value = freshUpdateView(view.value.currentVersion)
    if (message) view.value = { ...view.value, message }
  }

  async function check() {
    if (isPending.value) return
    isChecking.value = true
    checkedThisVisit.value = true
    try {
      apply(await api.CheckForUpdates(true), true)
    } catch (err) {
      checkedThisVisit.value = false
      view.value = { ...view.value, ...actionFor(view.value, false) }
      deps.showError(err)
    } finally {
      isChecking.value = false
    }
  }

  async function download() {
    if (isDownloading.value || isInstalling.value) return
    isDownloading.value = true
    try {
      apply(await api.DownloadUpdate(), false)
      if (view.value.readyToInstall) isRestartDialogOpen.value = true
    } catch (err) {
      deps.showError(err)
    } finally {
      isDownloading.value = false
    }
  }

  function act() {
    switch (view.value.actionKind) {
      case 'install':
        isRestartDialogOpen.value = true
        return
      case 'download':
        return download()
      default:
        return check()
    }
  }

  function failInstall(err: unknown) {
    isInstalling.value = false
    isRestartDialogOpen.value = false
    deps.showError(err)
  }

  // On success the program quits, and the page stays "正在重启" until it does.
  async function install() {
    if (isInstalling.value) return
    isInstalling.value = true
    try {
      await deps.flush()
    } catch (err) {
      failInstall(err)
      return
    }
    try {
      await api.InstallUpdateAndRestart()
    } catch (err) {
      await load()
      failInstall(err)
    }
  }

  function closeRestartDialog() {
    if (!isInstalling.value) isRestartDialogOpen.value = false
  }

  return {
    view: readonly(view),
    isChecking: readonly(isChecking),
    isDownloading: readonly(isDownloading),
    isInstalling: readonly(isInstalling),
    isPending,
    managedBySystem: readonly(managedBySystem),
    isRestartDialogOpen: readonly(isRestartDialogOpen),
    load,
    resetVisit,
    act,
    install,
    closeRestartDialog,
  }
}

export type Updates = ReturnType<typeof createUpdates>
