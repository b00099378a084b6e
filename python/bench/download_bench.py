print('python / C++')
