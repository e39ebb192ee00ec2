import { describe, expect, it } from 'vitest';
import { archiveFailureNotice } from './openFailure';

describe('archiveFailureNotice', () => {
  it.each([
    {
      name: 'a broken ZIP: the archive named, the reason kept',
      reason: 'Invalid zip archive: Invalid ZIP64 end of central directory record',
      archive: 'broken.zip',
      want: 'アーカイブを開けませんでした: broken.zip（Invalid zip archive: Invalid ZIP64 end of central directory record）',
    },
    {
      name: 'an archive the catalog no longer knows: no id',
      reason: 'Item is no longer registered: 0123456789abcdef0123456789abcdef',
      archive: 'serial.zip',
      want: 'アーカイブが移動または削除されました: serial.zip',
    },
    {
      name: 'an archive whose file has gone',
      reason: 'Archive file does not exist',
      archive: 'serial.zip',
      want: 'アーカイブが移動または削除されました: serial.zip',
    },
    {
      name: 'a reason raised as an error',
      reason: new Error('database is locked'),
      archive: 'a.zip',
      want: 'アーカイブを開けませんでした: a.zip（database is locked）',
    },
    {
      name: 'an archive without a name',
      reason: 'Unsupported archive format',
      archive: '',
      want: 'アーカイブを開けませんでした: Unsupported archive format',
    },
    {
      name: 'a gone archive without a name',
      reason: 'Archive file does not exist',
      archive: '',
      want: 'アーカイブが移動または削除されました',
    },
  ])('$name', ({ reason, archive, want }) => {
    expect(archiveFailureNotice(reason, archive)).toBe(want);
  });
});
