// The settings page's maintenance actions: their commands, how a failure counts, and the messages shown.
import { errorText } from '../page/boot';
import type { InvokeFn } from '../page/settingsSaver';

export interface QuickRescanStats {
  added: number;
  updated: number;
  deleted: number;
  total_scanned: number;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function stats(answer: unknown): QuickRescanStats {
  const record = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    added: count(record.added),
    updated: count(record.updated),
    deleted: count(record.deleted),
    total_scanned: count(record.total_scanned),
  };
}

export const failureMessage = (error: unknown) => `エラーが発生しました: ${errorText(error)}`;
export const relaunchFailureMessage = (error: unknown) => `再起動に失敗しました: ${errorText(error)}`;

export interface MaintenanceAction {
  id: string;
  label: string;
  busyLabel: string;
  title: string;
  /**
   * Runs the command and answers the message of its section; rejects with the failure's message. After a
   * success the gallery and the reading history are loaded again.
   */
  run: (invoke: InvokeFn) => Promise<string>;
}

export interface MaintenanceSection {
  heading: string;
  description: string;
  actions: MaintenanceAction[];
}

async function orFailure(run: () => Promise<string>): Promise<string> {
  try {
    return await run();
  } catch (error) {
    throw failureMessage(error);
  }
}

export const MAINTENANCE_SECTIONS: MaintenanceSection[] = [
  {
    heading: 'アーカイブ',
    description: 'アーカイブの読書記録とサムネイルキャッシュを管理します。',
    actions: [
      {
        id: 'clear-reading-history',
        label: '読書記録リセット',
        busyLabel: 'リセット中...',
        title: 'すべてのアーカイブの読書記録をリセット',
        run: (invoke) =>
          orFailure(async () => {
            await invoke('clear_all_reading_history');
            return 'すべての読書記録（しおり・表示設定）を一括リセットしました。';
          }),
      },
      {
        id: 'clear-thumbnail-cache',
        label: 'キャッシュ削除',
        busyLabel: '削除中...',
        title: 'アーカイブのサムネイルキャッシュを削除',
        run: (invoke) =>
          orFailure(async () => {
            await invoke('clear_archive_thumbnail_cache');
            return 'アーカイブのサムネイルキャッシュをすべて削除し、データベースを最適化しました。';
          }),
      },
    ],
  },
  {
    heading: 'データベース',
    description: 'ファイルの追加・変更を確認し、データベースを整理します。',
    actions: [
      {
        id: 'quick-rescan',
        label: '今すぐ差分スキャン',
        busyLabel: 'スキャン中...',
        title: 'フォルダ内の新規・変更・削除ファイルを同期し、未解析アイテムを自動で解析します',
        run: (invoke) =>
          orFailure(async () => {
            const s = stats(await invoke('quick_rescan', { deferAnalysis: false }));
            return `差分スキャン完了: 追加 ${s.added}件 / 更新 ${s.updated}件 / 削除 ${s.deleted}件 (全${s.total_scanned}ファイル走査)`;
          }),
      },
      {
        id: 'cleanup-missing-items',
        label: 'データベース最適化',
        busyLabel: '最適化中...',
        title: '削除・移動されたファイルを整理し、データベースを最適化・縮小します',
        run: (invoke) =>
          orFailure(async () => {
            const n = count(await invoke('cleanup_missing_items'));
            return `データベースの最適化（存在しないファイルの整理・縮小）が完了しました（${n}件 削除）。`;
          }),
      },
    ],
  },
  {
    heading: 'メタデータ解析',
    description: 'AIメタデータの未取得項目や、すべての項目を再解析します。',
    actions: [
      {
        id: 'rescan-unparsed',
        label: '未解析アイテムの再解析',
        busyLabel: '解析中...',
        title: 'AIメタデータが未取得のアイテムを再解析します',
        run: (invoke) =>
          orFailure(async () => {
            const n = count(await invoke('rescan_unparsed_metadata'));
            return `AI未取得アイテムの再解析を開始しました（${n}件 をキューに登録）。バックグラウンドで順次更新されます。`;
          }),
      },
      {
        id: 'force-reparse-all',
        label: '全アイテムの再解析',
        busyLabel: '再解析準備中...',
        title: 'お気に入り等を保持したまま、すべての項目を再解析します',
        run: (invoke) =>
          orFailure(async () => {
            const n = count(await invoke('force_reparse_all_metadata'));
            return `全アイテムの再解析を開始しました（${n}件 をキューに登録）。バックグラウンドで順次更新されます。`;
          }),
      },
    ],
  },
];
