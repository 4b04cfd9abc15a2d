// Uploads the chosen files one after another as multipart forms and shows
// each file's progress; the server answers 200 when a file is complete and
// 400 with a code when it refuses one.
(function () {
  var form = document.getElementById('upload');
  var input = document.getElementById('file');
  var list = document.getElementById('files');
  var reasons = {
    '25603': '设备空间不足',
    '25604': '同名文件已存在',
    '25605': '文件名不可用'
  };

  function row(name) {
    var li = document.createElement('li');
    var label = document.createElement('span');
    var state = document.createElement('span');
    label.textContent = name;
    state.className = 'state';
    state.textContent = '等待传输';
    li.appendChild(label);
    li.appendChild(state);
    list.appendChild(li);
    return { li: li, state: state };
  }

  function send(files, index) {
    if (index >= files.length) {
      return;
    }
    var file = files[index];
    var view = row(file.name);
    var data = new FormData();
    data.append('file', file);
    data.append('foldname', 'VERezu');
    var xhr = new XMLHttpRequest();
    xhr.open('POST', form.getAttribute('action'));
    xhr.upload.onprogress = function (e) {
      if (e.lengthComputable && e.total > 0) {
        view.state.textContent = (e.loaded * 100 / e.total).toFixed(2) + '%';
      }
    };
    xhr.onload = function () {
      if (xhr.status === 200) {
        view.li.className = 'done';
        view.state.textContent = '传输完成';
      } else {
        var code = xhr.responseText.replace(/\s+$/, '').split(',')[0];
        view.li.className = 'failed';
        view.state.textContent = '传输失败' + (reasons[code] ? '：' + reasons[code] : '');
      }
      send(files, index + 1);
    };
    xhr.onerror = function () {
      view.li.className = 'failed';
      view.state.textContent = '传输失败';
      send(files, index + 1);
    };
    xhr.send(data);
  }

  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var files = Array.prototype.slice.call(input.files);
    input.value = '';
    send(files, 0);
  });
})();
